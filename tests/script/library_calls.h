// AVSERROR called through the real libpelmark32 as a host calls it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "avserror_calls.h"
#include "hostemu.h"

namespace test_library {

class Library {
public:
    Library() {
        std::string error;
        plugin_ = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        EXPECT_TRUE(plugin_) << error;
    }
    bool loaded() const { return plugin_ != nullptr; }

    // The result and every variable the call set, in order.
    std::pair<int32_t, test_avserror::Variables> avserror(const std::string& path) {
        return test_avserror::avserror(*plugin_, path);
    }

private:
    std::unique_ptr<hostemu::Plugin> plugin_;
};

}  // namespace test_library
