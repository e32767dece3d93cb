#include "rules.h"

#include <stdexcept>

namespace e2e {

void PrintTo(const Flags& f, std::ostream* os) {
    *os << "tff " << f.tff << " rff " << f.rff << " chroma_420_type " << f.chroma_420_type << " progressive_frame "
        << f.progressive_frame;
}

Flags flags_of(const Picture& p) {
    return {p.top_field_first, p.repeat_first_field, p.chroma_420_type, p.progressive_frame};
}

Flags expected_flags(const Settings& s, const Picture& p) {
    int phase = static_cast<int>(p.display_index % 4) + 1;
    bool pattern_tff = phase <= 2, pattern_rff = phase == 2 || phase == 4;
    Flags f = flags_of(p);
    if (s.field_order == 1 || s.field_order == 2)
        f.tff = s.field_order == 1;
    else if (s.pulldown == 1)
        f.tff = pattern_tff;
    if (s.pulldown == 1)
        f.rff = pattern_rff;
    else if (s.remove_pulldown == 1)
        f.rff = false;
    if (s.progressive_frame == 1 || s.progressive_frame == 2)
        f.chroma_420_type = f.progressive_frame = s.progressive_frame == 1;
    else if (s.pulldown == 1)
        f.chroma_420_type = f.progressive_frame = pattern_rff;
    return f;
}

bool expected_progressive_sequence(const Settings& s, bool own) {
    return s.progressive_sequence == 1 ? true : s.progressive_sequence == 2 ? false : own;
}

unsigned frame_rate_code(const std::string& rate) {
    if (rate == "23.976") return 1;
    if (rate == "25") return 3;
    if (rate == "29.97") return 4;
    throw std::invalid_argument("no code for the rate " + rate);
}

uint32_t time_code_base(const std::string& rate) {
    if (rate == "23.976") return 24;
    if (rate == "25") return 25;
    if (rate == "29.97") return 30;
    throw std::invalid_argument("no base for the rate " + rate);
}

bool shows_pulldown(const Settings& s) { return s.frame_rate == "29.97" && s.remove_pulldown != 1; }

uint32_t expected_time_code(uint32_t n, uint32_t base, bool drop, bool pulldown_ratio) {
    uint32_t t = pulldown_ratio ? 5 * (n / 2) / 2 : n, pictures = t % base, s = t / base, seconds = s % 60, m = s / 60, minutes = m % 60,
             hours = m / 60 % 24;
    return (drop ? 1u << 24 : 0u) | hours << 19 | minutes << 13 | 1u << 12 | seconds << 6 | pictures;
}

}  // namespace e2e
