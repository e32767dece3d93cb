// The editor's rewriting rules as the tests expect them, stated once: what each picture, sequence
// header and group of pictures is to carry after a job with given settings.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "es_reader.h"
#include "support.h"

namespace e2e {

struct Flags {
    bool tff, rff, chroma_420_type, progressive_frame;
    bool operator==(const Flags&) const = default;
};
void PrintTo(const Flags& f, std::ostream* os);
Flags flags_of(const Picture& p);

// The flags a picture is to carry: forcing first, then the pull-down pattern of its place in display
// order (phase 1 to 4: top first for 1 and 2, a repeated field and progressive for 2 and 4), then removal.
Flags expected_flags(const Settings& s, const Picture& p);
bool expected_progressive_sequence(const Settings& s, bool own);

// frame_rate_code of "23.976", "25" and "29.97" (1, 3, 4); the time code's base (24, 25, 30).
unsigned frame_rate_code(const std::string& rate);
uint32_t time_code_base(const std::string& rate);

// n coded pictures before the group stand for as many displayed pictures, or with pulldown_ratio for
// 5 displayed pictures per 4 coded ones, counted per pair and rounded down; the base is the rate's
// whole number of pictures per second.
uint32_t expected_time_code(uint32_t n, uint32_t base, bool drop, bool pulldown_ratio);
// Repeated fields are displayed, and so counted, only in a 29.97 output that keeps or gains pull-down.
bool shows_pulldown(const Settings& s);

}  // namespace e2e
