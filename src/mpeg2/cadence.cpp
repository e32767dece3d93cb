#include "mpeg2/cadence.h"

#include <numeric>

#include "mpeg2/frame_rates.h"

namespace mpeg2 {

std::optional<Cadence> cadence_between(uint32_t from, uint32_t to, bool progressive_sequence) {
    const FrameRate &in = frame_rate(from), &out = frame_rate(to);
    if (!in.num || !out.num) return std::nullopt;
    // F = 2 x (out.num / out.den) / (in.num / in.den)
    uint64_t num = 2 * static_cast<uint64_t>(out.num) * static_cast<uint64_t>(in.den);
    uint64_t den = static_cast<uint64_t>(out.den) * static_cast<uint64_t>(in.num);
    const uint64_t g = std::gcd(num, den);
    num /= g;
    den /= g;
    const uint64_t most = progressive_sequence ? 6 : 3;  // three frames, or three fields
    if (num <= 2 * den || num > most * den) return std::nullopt;
    return Cadence{static_cast<uint32_t>(num), static_cast<uint32_t>(den), progressive_sequence};
}

void CadenceFollower::restart() {
    phases_.clear();
    all_ = true;
}

bool CadenceFollower::fits(uint32_t phase, uint32_t fields) const {
    const uint32_t shown = (phase + cadence_.num) / modulus();
    return (cadence_.frame_repeats ? 2 * shown : shown) == fields;
}

bool CadenceFollower::add(uint32_t fields) {
    const uint32_t m = modulus();
    if (all_) {
        phases_.clear();
        for (uint32_t p = 0; p < m; ++p)
            if (fits(p, fields)) phases_.push_back((p + cadence_.num) % m);
        all_ = false;
        return !phases_.empty();
    }
    size_t kept = 0;
    for (const uint32_t p : phases_)
        if (fits(p, fields)) phases_[kept++] = (p + cadence_.num) % m;
    phases_.resize(kept);
    if (kept) return true;
    // No phase fits the run with this picture: a new run starts with it.
    restart();
    add(fields);
    return false;
}

}  // namespace mpeg2
