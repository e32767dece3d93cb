// What the media tests under Wine share: the two DLLs loaded once per test program, and script
// calls that return the variables they set.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "hostemu.h"

namespace wine_media {

using namespace std::chrono_literals;

inline const std::string media = std::string(MEDIA_DIR) + "\\";

inline hostemu::Plugin* load(const char* name) {
    std::string error;
    auto* p = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\" + name + ".dll", error).release();
    EXPECT_TRUE(p) << error;
    return p;
}

// Runs one script function and returns the variables it set, in order, as "name=value".
inline std::vector<std::string> run(hostemu::Plugin& p, const std::string& fn, const std::vector<hostemu::Arg>& args,
                             int32_t& result) {
    auto& host = hostemu::Host::instance();
    size_t from = host.event_count();
    result = p.call(fn, args);
    std::vector<std::string> seen;
    for (const auto& e : host.events_since(from))
        if (e.kind == hostemu::Event::Kind::variable) seen.push_back(e.name + "=" + e.value);
    return seen;
}

// The last value each variable took.
inline std::map<std::string, std::string> finals(const std::vector<std::string>& seen) {
    std::map<std::string, std::string> out;
    for (const auto& s : seen) {
        size_t eq = s.find('=');
        out[s.substr(0, eq)] = s.substr(eq + 1);
    }
    return out;
}

inline std::string value(hostemu::Plugin& p, const std::string& fn, const std::string& variable) {
    int32_t r;
    auto seen = finals(run(p, fn, {}, r));
    return seen.count(variable) ? seen[variable] : "(not set, result " + std::to_string(r) + ")";
}

class Media : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        darvion = load("darvion32");
        pelmark = load("pelmark32");
    }
    static void TearDownTestSuite() {
        delete darvion;
        delete pelmark;
    }
    static inline hostemu::Plugin* darvion = nullptr;
    static inline hostemu::Plugin* pelmark = nullptr;
};

}  // namespace wine_media
