// AVSERROR called through the real libpelmark32 as a host calls it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hostemu.h"

namespace test_library {

using Variables = std::vector<std::pair<std::string, std::string>>;

inline const Variables defaults{{"velmor.avs_msg", ""}, {"velmor.hasvideo", "0"}, {"velmor.hasaudio", "0"}};

inline Variables with(Variables v, const Variables& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

class Library {
public:
    Library() {
        std::string error;
        plugin_ = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        EXPECT_TRUE(plugin_) << error;
    }
    bool loaded() const { return plugin_ != nullptr; }

    // The result and every variable the call set, in order.
    std::pair<int32_t, Variables> avserror(const std::string& path) {
        auto& host = hostemu::Host::instance();
        size_t from = host.event_count();
        int32_t result = plugin_->call("AVSERROR", {path});
        Variables set;
        for (const auto& e : host.events_since(from))
            if (e.kind == hostemu::Event::Kind::variable) set.emplace_back(e.name, e.value);
        return {result, set};
    }

private:
    std::unique_ptr<hostemu::Plugin> plugin_;
};

}  // namespace test_library
