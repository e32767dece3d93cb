#include "mpeg2/cadence.h"

#include <algorithm>
#include <cmath>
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

uint64_t longest_without_repeat(const Cadence& c) {
    const uint64_t period = c.frame_repeats ? 2ull * c.den : c.den;
    uint64_t gap = 0, longest = 0;
    for (uint64_t n = 0; n < 2 * period; ++n) {
        gap = cadence_picture(c, n).repeat_first_field ? 0 : gap + 1;
        longest = std::max(longest, gap);
    }
    return longest;
}

std::optional<CadenceSeen> cadence_seen(std::span<const uint8_t> fields, uint32_t to, bool progressive_sequence) {
    std::vector<CadenceSeen> candidates;
    for (uint32_t from = 1; from <= 8; ++from)
        if (const std::optional<Cadence> c = cadence_between(from, to, progressive_sequence))
            candidates.push_back({from, *c, 0});
    // The simplest first: a later one must break less to win, so it is left once it breaks as often
    // (a long cadence restarts on all its phases at every break).
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CadenceSeen& a, const CadenceSeen& b) { return a.cadence.den < b.cadence.den; });
    std::optional<CadenceSeen> best;
    for (CadenceSeen& c : candidates) {
        CadenceFollower follower(c.cadence);
        bool beaten = false;
        for (const uint8_t f : fields) {
            c.breaks += !follower.add(f);
            if ((beaten = best && c.breaks >= best->breaks)) break;
        }
        if (!beaten) best = c;
    }
    return best;
}

std::optional<uint32_t> film_rate_shown(uint32_t to, bool progressive_sequence, uint64_t pictures, uint64_t fields) {
    if (!pictures) return std::nullopt;
    std::optional<uint32_t> best;
    double nearest = 0;
    for (uint32_t from = 1; from <= 8; ++from) {
        const std::optional<Cadence> c = cadence_between(from, to, progressive_sequence);
        if (!c) continue;
        const double off = std::abs(static_cast<double>(c->num) / c->den - static_cast<double>(fields) / pictures);
        if (!best || off < nearest) {
            best = from;
            nearest = off;
        }
    }
    return best;
}

namespace {

// The most pictures in a row without a repeat that a run at this sequence's rate may hold and still
// be film: a cadence from the film's rate, or without one given, the simplest from 23.976, 24 or 25.
std::optional<uint64_t> quiet_most(uint32_t film, const SequenceShown& s) {
    std::optional<Cadence> c;
    if (film) {
        c = cadence_between(film, s.frame_rate_code, s.progressive_sequence);
    } else {
        for (const uint32_t from : {1u, 2u, 3u})
            if (const auto k = cadence_between(from, s.frame_rate_code, s.progressive_sequence); k && (!c || k->den < c->den))
                c = k;
    }
    if (!c) return std::nullopt;
    // Reordering moves a picture across a sequence header by up to two.
    return 2 * longest_without_repeat(*c) + 2;
}

}  // namespace

std::vector<SequenceKind> sequence_kinds(std::span<const SequenceShown> seq, uint32_t film) {
    std::vector<SequenceKind> kinds(seq.size(), SequenceKind::film);
    const auto quiet = [&](size_t i) { return seq[i].mpeg2 && seq[i].repeats == 0; };
    for (size_t i = 0; i < seq.size();) {
        if (!quiet(i)) {
            const std::optional<uint64_t> most = seq[i].repeats ? quiet_most(film, seq[i]) : std::nullopt;
            if (most && seq[i].longest_quiet > *most) kinds[i] = SequenceKind::mixed;
            ++i;
            continue;
        }
        size_t j = i;
        uint64_t pictures = 0, interlaced = 0;
        bool slowed = false;
        // A run at one rate: film at its own rate beside video at another is two runs.
        const auto same = [&](size_t k) {
            return seq[k].frame_rate_code == seq[i].frame_rate_code &&
                   seq[k].progressive_sequence == seq[i].progressive_sequence;
        };
        while (j < seq.size() && quiet(j) && same(j)) ++j;
        // A quiet run is a skip in a cadence only beside pictures that repeat at its rate; without
        // them it is material shown as coded (PAL 25p after NTSC video).
        const auto repeating = [&](size_t k) { return k < seq.size() && seq[k].mpeg2 && seq[k].repeats && same(k); };
        const bool in_cadence = (i > 0 && repeating(i - 1)) || repeating(j);
        for (size_t k = i; k < j; ++k) {
            const SequenceShown& s = seq[k];
            pictures += s.pictures;
            interlaced += s.interlaced_coded;
            if (!film || s.frame_rate_code == film || !s.pictures) continue;
            const std::optional<uint64_t> most = quiet_most(film, s);
            // No cadence leads from the film's rate to this one: a relabel, as the job asks.
            slowed = slowed || (most && (!in_cadence || pictures > *most));
        }
        if (interlaced || slowed) std::fill(kinds.begin() + static_cast<std::ptrdiff_t>(i),
                                            kinds.begin() + static_cast<std::ptrdiff_t>(j), SequenceKind::video);
        i = j;
    }
    return kinds;
}

}  // namespace mpeg2
