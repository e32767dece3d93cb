// What the tests of the two probe functions through a loaded library share, on Linux and under
// Wine: the libraries and their functions, the defaults each publishes first, and a call that
// returns the variables it set.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "hostemu.h"

namespace probe_library {

using Vars = std::vector<std::pair<std::string, std::string>>;

struct Library {
    const char* name;
    const char* function;
    bool aspect;
};

inline void PrintTo(const Library& lib, std::ostream* os) { *os << lib.name; }

inline const Library darvion{"darvion32", "DX_GETINFO", true};
inline const Library pelmark{"pelmark32", "DXGETINFO", false};

inline Vars defaults(const Library& lib) {
    Vars v = {{"velmor.dx_dur", "0"},      {"velmor.dx_width", "0"},    {"velmor.dx_height", "0"},
              {"velmor.dx_hasaudio", "0"}, {"velmor.dx_hasvideo", "0"}, {"velmor.dx_frate", "0"}};
    if (lib.aspect) {
        v.emplace_back("velmor.dx_sarDisplay", "Unknown");
        v.emplace_back("velmor.dx_darDisplay", "Unknown");
    }
    return v;
}

// Calls one function and returns its result with the variables it set, in order.
inline int32_t call(const hostemu::Plugin& plugin, const std::string& function, const std::vector<hostemu::Arg>& args,
                    Vars& published) {
    auto& host = hostemu::Host::instance();
    size_t first = host.event_count();
    int32_t result = plugin.call(function, args);
    published.clear();
    for (const auto& e : host.events_since(first))
        if (e.kind == hostemu::Event::Kind::variable) published.emplace_back(e.name, e.value);
    return result;
}

}  // namespace probe_library
