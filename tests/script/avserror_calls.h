// AVSERROR as the tests see it: the variables a call sets, in order, compared with the three
// defaults it always sets first. Shared by the Linux tests and the Wine test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostemu.h"

namespace test_avserror {

using Variables = std::vector<std::pair<std::string, std::string>>;

inline const Variables defaults{{"velmor.avs_msg", ""}, {"velmor.hasvideo", "0"}, {"velmor.hasaudio", "0"}};

inline Variables with(Variables v, const Variables& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// Every variable set from the host's event index from on, in order.
inline Variables variables_since(size_t from) {
    Variables set;
    for (const auto& e : hostemu::Host::instance().events_since(from))
        if (e.kind == hostemu::Event::Kind::variable) set.emplace_back(e.name, e.value);
    return set;
}

// AVSERROR called through a loaded library: the result and every variable the call set.
inline std::pair<int32_t, Variables> avserror(const hostemu::Plugin& plugin, const std::string& path) {
    size_t from = hostemu::Host::instance().event_count();
    int32_t result = plugin.call("AVSERROR", {path});
    return {result, variables_since(from)};
}

}  // namespace test_avserror
