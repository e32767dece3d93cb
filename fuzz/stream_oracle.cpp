#include "stream_oracle.h"

#include "mpeg_syntax.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <vector>

namespace oracle {
namespace {

constexpr uint8_t sequence_header_code = 0xB3;
constexpr uint8_t extension_start_code = 0xB5;
constexpr uint8_t sequence_end_code = 0xB7;
constexpr uint8_t group_start_code = 0xB8;
constexpr int sequence_extension_id = 1;
constexpr int picture_coding_extension_id = 8;

// The C library's text-to-double conversion, independent of the process locale.
double c_locale_strtod(const std::string& text) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return strtod_l(text.c_str(), nullptr, c_locale);
}

bool is_prefix(std::span<const uint8_t> s, size_t p) {
    return p + 2 < s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
}

size_t find_prefix(std::span<const uint8_t> s, size_t from) {
    for (size_t p = from; p + 2 < s.size(); ++p)
        if (is_prefix(s, p)) return p;
    return SIZE_MAX;
}

// Offset just after a sequence header whose prefix is at p, its quantiser matrices included.
size_t sequence_header_end(std::span<const uint8_t> s, size_t p) { return mpeg::read_header(s, p).end_offset(); }

// A bit, or the bits of a field inside one byte, that a rule may rewrite: byte offset from the
// prefix and mask.
struct Bit {
    size_t byte;
    uint8_t mask;
};

// Where a field of width bits (inside one byte) lies in every header of its kind.
Bit field_bits(mpeg::Kind kind, std::string_view name, int width = 1) {
    const size_t bit = mpeg::field_position(kind, name);
    return {bit / 8, static_cast<uint8_t>(((1u << width) - 1) << (8 - width - bit % 8))};
}

// sequence_header: aspect_ratio_information and frame_rate_code share the byte after the sizes.
const Bit aspect_bits = field_bits(mpeg::Kind::sequence_header, "aspect_ratio_information", 4);
const Bit frame_rate_bits = field_bits(mpeg::Kind::sequence_header, "frame_rate_code", 4);
const Bit progressive_sequence_bit = field_bits(mpeg::Kind::sequence_extension, "progressive_sequence");
const Bit top_field_first_bit = field_bits(mpeg::Kind::picture_coding_extension, "top_field_first");
const Bit repeat_first_field_bit = field_bits(mpeg::Kind::picture_coding_extension, "repeat_first_field");
const Bit chroma_420_type_bit = field_bits(mpeg::Kind::picture_coding_extension, "chroma_420_type");
const Bit progressive_frame_bit = field_bits(mpeg::Kind::picture_coding_extension, "progressive_frame");
// group_of_pictures_header: the 25-bit time_code, over four bytes.
const size_t time_code_first_byte = mpeg::field_position(mpeg::Kind::group_of_pictures_header, "time_code") / 8;
constexpr size_t time_code_bytes = 4;

struct Judge {
    std::span<const uint8_t> in;
    std::span<const uint8_t> out;
    Meaning m;
    Strictness strictness;
    std::vector<uint8_t> allowed;  // per input byte: the bits that may differ
    std::vector<uint8_t> claims;   // per input byte: how many rewritable headers lie over it
    std::vector<size_t> prefixes;  // every 00 00 01 of the input
    std::vector<uint8_t> mpeg2;    // per prefix: its video sequence has sequence extensions
    std::string problem;

    bool fail(size_t offset, const std::string& what) {
        if (problem.empty()) {
            char where[64];
            std::snprintf(where, sizeof where, "offset %zu: ", offset);
            problem = where + what;
        }
        return false;
    }

    bool in_output(size_t offset) const { return offset < out.size() && offset < in.size(); }
    int in_bit(size_t p, Bit b) const { return (in[p + b.byte] & b.mask) ? 1 : 0; }
    int out_bit(size_t p, Bit b) const { return (out[p + b.byte] & b.mask) ? 1 : 0; }
    unsigned out_nibble(size_t p, Bit b) const {
        unsigned v = out[p + b.byte] & b.mask;
        return b.mask == 0xF0 ? v >> 4 : v;
    }
    bool changed(size_t p, Bit b) const {
        return in_output(p + b.byte) && ((in[p + b.byte] ^ out[p + b.byte]) & b.mask) != 0;
    }
    void allow(size_t p, Bit b, bool may) {
        if (may && p + b.byte < in.size()) allowed[p + b.byte] |= b.mask;
    }
    void claim(size_t from, size_t count) {
        for (size_t i = from; i < from + count && i < in.size(); ++i)
            if (claims[i] < 255) ++claims[i];
    }
    bool sole_claim(size_t from, size_t count) const {
        for (size_t i = from; i < from + count && i < in.size(); ++i)
            if (claims[i] != 1) return false;
        return true;
    }
    bool all_in_output(size_t from, size_t count) const { return in_output(from + count - 1); }
};

// Each video sequence is MPEG-1 or MPEG-2 on its own: one begins at the first sequence header and
// at the first sequence header after each sequence end code, and its sequence and picture coding
// extensions are read when an extension start code follows that header. Where the walk may not
// have seen a start code (read over as part of a header, or overlapping the start code before it)
// both readings are allowed.
bool maybe_read_over(std::span<const uint8_t> in, const std::vector<size_t>& prefixes, size_t i) {
    if (i == 0) return false;
    const size_t p = prefixes[i];
    const uint8_t previous = in[prefixes[i - 1] + 3];
    // A slice's loop of extra information has no bound.
    if (p < prefixes[i - 1] + 4 || (previous >= 0x01 && previous <= 0xAF)) return true;
    // A header runs to a few hundred bytes with its quantiser matrices, over prefixes of its own;
    // how far an extension's handler reads is not known here.
    for (size_t k = i; k-- > 0 && p - prefixes[k] < 400;)
        if (in[prefixes[k] + 3] == extension_start_code || mpeg::read_header(in, prefixes[k]).end_offset() > p)
            return true;
    return false;
}

std::vector<uint8_t> sequences_with_extensions(std::span<const uint8_t> in, const std::vector<size_t>& prefixes) {
    std::vector<uint8_t> mpeg2(prefixes.size(), 0);
    // keep: the sequence before may run on, as the walk may have missed what ended it.
    bool current = false, new_sequence = true, keep = false;
    for (size_t i = 0; i < prefixes.size(); ++i) {
        const size_t p = prefixes[i];
        if (p + 3 >= in.size()) break;
        if (in[p + 3] == sequence_header_code && new_sequence) {
            const size_t next = find_prefix(in, sequence_header_end(in, p));
            const bool own = next != SIZE_MAX && next + 3 < in.size() && in[next + 3] == extension_start_code;
            current = own || (keep && current);
            // A header the walk may have missed leaves the next one to begin the sequence as well.
            if (!maybe_read_over(in, prefixes, i)) new_sequence = keep = false;
            else keep = true;
        } else if (in[p + 3] == sequence_end_code && !new_sequence) {
            new_sequence = true;
            keep = maybe_read_over(in, prefixes, i);
        }
        mpeg2[i] = current;
    }
    return mpeg2;
}

void mark_fields(Judge& j) {
    const auto& in = j.in;
    const Meaning& m = j.m;
    for (size_t i = 0; i < j.prefixes.size(); ++i) {
        const size_t p = j.prefixes[i];
        const bool extensions_possible = j.mpeg2[i];
        if (p + 3 >= in.size()) break;
        uint8_t value = in[p + 3];
        if (value == sequence_header_code) {
            j.claim(p + aspect_bits.byte, 1);
            j.allow(p, aspect_bits, m.aspect_code != 0);
            j.allow(p, frame_rate_bits, m.frame_rate_code != 0);
        } else if (value == group_start_code) {
            j.claim(p + time_code_first_byte, time_code_bytes);
            if (m.timecode) {
                for (size_t i = 0; i < 3; ++i) j.allow(p, Bit{time_code_first_byte + i, 0xFF}, true);
                j.allow(p, Bit{time_code_first_byte + 3, 0x80}, true);
            }
        } else if (value == extension_start_code && extensions_possible && p + 4 < in.size()) {
            const int id = mpeg::extension_identifier(in, p);
            if (id == sequence_extension_id) {
                j.claim(p + progressive_sequence_bit.byte, 1);
                j.allow(p, progressive_sequence_bit, m.progressive_sequence != 3);
            } else if (id == picture_coding_extension_id) {
                j.claim(p + top_field_first_bit.byte, 2);
                j.allow(p, top_field_first_bit, m.apply || m.field_order != 0);
                j.allow(p, repeat_first_field_bit, m.apply || m.remove);
                j.allow(p, chroma_420_type_bit, m.apply || m.progressive_frame != 0);
                j.allow(p, progressive_frame_bit, m.apply || m.progressive_frame != 0);
            }
        }
    }
}

// Whether a cadence shows frames of one frame_rate_code at another's rate: F = 2 x R_out / R_in
// fields a frame above 2, at most 3 (6 where whole frames repeat in a progressive sequence). A
// target without a code keeps each sequence's rate and takes 3:2 anywhere.
bool cadence_reaches(unsigned from, unsigned to, bool progressive_sequence) {
    if (to == 0) return true;
    static const uint64_t num[] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
    static const uint64_t den[] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
    if (from < 1 || from > 8 || to > 8) return false;
    const uint64_t f_num = 2 * num[to] * den[from], f_den = den[to] * num[from];
    return f_num > 2 * f_den && f_num <= (progressive_sequence ? 6 : 3) * f_den;
}

// The values a rewritten field may hold. A field only counts when no other header overlaps it.
void check_values(Judge& j, size_t first_group) {
    const auto& in = j.in;
    const Meaning& m = j.m;
    const bool strict = j.strictness == Strictness::well_formed;
    int sequence_rate = -1;  // frame_rate_code of the current sequence as written; -1 not known
    unsigned input_rate = 0;    // ... as the input has it
    int written_progressive = -1;  // progressive_sequence of the current sequence as written; -1 not known
    for (size_t i = 0; i < j.prefixes.size(); ++i) {
        const size_t p = j.prefixes[i];
        const bool extensions_possible = j.mpeg2[i];
        if (p + 3 >= in.size() || !j.problem.empty()) break;
        uint8_t value = in[p + 3];
        if (value == sequence_header_code) {
            sequence_rate = -1;
            written_progressive = -1;
            input_rate = p + frame_rate_bits.byte < in.size() ? (in[p + frame_rate_bits.byte] & 0x0F) : 0;
            if (!j.sole_claim(p + frame_rate_bits.byte, 1) || !j.in_output(p + frame_rate_bits.byte)) continue;
            sequence_rate = static_cast<int>(j.out_nibble(p, frame_rate_bits));
            if (m.frame_rate_code != 0 && (strict || j.changed(p, frame_rate_bits)) &&
                j.out_nibble(p, frame_rate_bits) != unsigned(m.frame_rate_code))
                j.fail(p + frame_rate_bits.byte, "frame_rate_code is " + std::to_string(j.out_nibble(p, frame_rate_bits)) + ", not " +
                                  std::to_string(m.frame_rate_code));
            if (m.aspect_code != 0 && (strict || j.changed(p, aspect_bits)) &&
                j.out_nibble(p, aspect_bits) != unsigned(m.aspect_code))
                j.fail(p + aspect_bits.byte, "aspect_ratio_information is " + std::to_string(j.out_nibble(p, aspect_bits)) + ", not " +
                                  std::to_string(m.aspect_code));
        } else if (value == group_start_code) {
            size_t from = p + time_code_first_byte;
            if (!j.sole_claim(from, time_code_bytes) || !j.all_in_output(from, time_code_bytes)) continue;
            bool any_change = false;
            for (size_t i = 0; i < time_code_bytes; ++i) any_change |= in[from + i] != j.out[from + i];
            if (!(any_change || (strict && m.timecode))) continue;
            const mpeg::TimeCode t = mpeg::split_time_code(mpeg::read_header(j.out, p)["time_code"]);
            const uint32_t drop = t.drop_frame_flag, hours = t.time_code_hours, minutes = t.time_code_minutes;
            const uint32_t marker = t.marker_bit, seconds = t.time_code_seconds, pictures = t.time_code_pictures;
            if (sequence_rate < 0) continue;  // the rate the labels count at is not known here
            // Labels count at the sequence's own rate; a code without a rate keeps its time codes.
            static const int bases[] = {0, 24, 24, 25, 30, 30, 50, 60, 60};
            const int base = sequence_rate <= 8 ? bases[sequence_rate] : 0;
            if (base == 0) {
                // Only a well-formed stream's sequence headers are surely the walk's own.
                if (any_change && strict) j.fail(from, "time_code rewritten in a sequence without a frame rate");
                continue;
            }
            // In a broken stream the walk may not take every sequence header the prefixes show, so
            // the rate the labels count at is only sure in a well-formed one.
            const bool drop_exists = sequence_rate == 4 || sequence_rate == 7;
            if (marker != 1) j.fail(from, "time_code marker_bit cleared");
            if (strict ? drop != (m.drop && drop_exists ? 1u : 0u) : drop && !m.drop)
                j.fail(from, "drop_frame_flag does not follow the setting");
            if (hours > 23 || minutes > 59 || seconds > 59 || pictures >= uint32_t(strict ? base : 60))
                j.fail(from, "time_code out of range");
            if (strict && p == first_group && (hours | minutes | seconds | pictures) != 0)
                j.fail(from, "the first group does not start at 00:00:00:00");
        } else if (value == extension_start_code && extensions_possible && p + 4 < in.size()) {
            const int id = mpeg::extension_identifier(in, p);
            if (id == sequence_extension_id) {
                const size_t at = p + progressive_sequence_bit.byte;
                if (j.sole_claim(at, 1) && j.in_output(at)) written_progressive = j.out_bit(p, progressive_sequence_bit);
                if (!j.sole_claim(at, 1) || !j.in_output(at) || m.progressive_sequence == 3) continue;
                if ((strict || j.changed(p, progressive_sequence_bit)) &&
                    j.out_bit(p, progressive_sequence_bit) != (m.progressive_sequence == 1 ? 1 : 0))
                    j.fail(at, "progressive_sequence does not follow the setting");
            } else if (id == picture_coding_extension_id) {
                const size_t flags = p + top_field_first_bit.byte;
                if (!j.sole_claim(flags, 2) || !j.all_in_output(flags, 2)) continue;
                bool any_change = j.changed(p, top_field_first_bit) || j.changed(p, repeat_first_field_bit) ||
                                  j.changed(p, chroma_420_type_bit) || j.changed(p, progressive_frame_bit);
                if (!any_change && !strict) continue;
                int tff = j.out_bit(p, top_field_first_bit), rff = j.out_bit(p, repeat_first_field_bit);
                int c420 = j.out_bit(p, chroma_420_type_bit), pf = j.out_bit(p, progressive_frame_bit);
                // Only a frame picture coded with frame_pred_frame_dct 1 may repeat a field or be made
                // progressive; progressive_frame is never cleared in a progressive sequence.
                const mpeg::Header h = mpeg::read_header(in, p);
                const bool frame_coded = h["picture_structure"] == 3 && h["frame_pred_frame_dct"] == 1;
                const bool kept = !j.changed(p, top_field_first_bit) && !j.changed(p, repeat_first_field_bit) &&
                                  !j.changed(p, chroma_420_type_bit) && !j.changed(p, progressive_frame_bit);
                const bool pf_kept = !j.changed(p, chroma_420_type_bit) && !j.changed(p, progressive_frame_bit);
                // With pull-down the field order picks the cadence, which this check does not follow.
                if (!m.apply && m.field_order != 0 && tff != (m.field_order == 1 ? 1 : 0))
                    j.fail(flags, "top_field_first does not follow the forced field order");
                if (m.remove && rff != 0) j.fail(flags, "repeat_first_field left set while removing pull-down");
                if (m.progressive_frame != 0) {
                    int forced = m.progressive_frame == 1 ? 1 : 0;
                    // Where the written progressive_sequence is not known, leaving the flag is allowed.
                    const bool may = forced ? frame_coded : written_progressive == 0 || (!strict && written_progressive < 0);
                    const bool must = forced ? frame_coded : written_progressive == 0;
                    const bool follows = c420 == forced && pf == forced;
                    if (strict && must ? !follows : !(follows && (may || !strict)) && !pf_kept)
                        j.fail(flags, "chroma_420_type/progressive_frame do not follow the forced value");
                } else if (m.apply) {
                    // A sequence pull-down reaches shows its cadence on the pictures that may take it,
                    // progressive where a field repeats (every picture where whole frames repeat); every
                    // other picture keeps its flags.
                    // In a broken stream the walk may not take the sequence header seen here: any
                    // cadence's flags or the stream's own.
                    const bool frames = m.frame_rate_code != 0 && written_progressive == 1;
                    const bool reached = cadence_reaches(input_rate, m.frame_rate_code, written_progressive == 1);
                    const bool cadence_ok = c420 == pf && (frames ? pf == 1 : pf == rff);
                    const bool any_cadence = c420 == pf && (pf == rff || pf == 1);
                    const bool ok = !strict ? kept || any_cadence
                                    : frame_coded && reached && written_progressive >= 0 ? cadence_ok
                                                                                        : kept;
                    if (!ok) j.fail(flags, "chroma_420_type/progressive_frame differ from repeat_first_field under pull-down");
                }
            }
        }
    }
}

}  // namespace

Meaning interpret(const JobSettings& s) {
    Meaning m;
    m.rate = c_locale_strtod(s.frame_rate);
    // Any other rate keeps each sequence's own frame_rate_code.
    static const double rates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    for (int code = 1; code <= 8; ++code)
        if (m.rate == rates[code - 1]) m.frame_rate_code = code;
    m.aspect_code = s.aspect > 0 ? s.aspect : 0;
    m.remove = s.remove_pulldown == 1;
    m.apply = s.pulldown == 1;
    m.field_order = (s.field_order == 1 || s.field_order == 2) ? s.field_order : 0;
    m.timecode = s.timecode == 1;
    m.progressive_sequence = (s.progressive_sequence == 1 || s.progressive_sequence == 2) ? s.progressive_sequence : 3;
    m.progressive_frame = (s.progressive_frame == 1 || s.progressive_frame == 2) ? s.progressive_frame : 0;
    m.drop = s.drop_frame >= 2;
    m.refused = m.aspect_code > 4 || (m.remove && m.apply);
    return m;
}

std::string check_output(std::span<const uint8_t> in, std::span<const uint8_t> out, const JobSettings& settings,
                         Strictness strictness) {
    Judge j{in, out, interpret(settings), strictness, std::vector<uint8_t>(in.size(), 0),
            std::vector<uint8_t>(in.size(), 0), {}, {}, {}};
    if (j.m.refused && !out.empty()) {
        j.fail(0, "a refused job wrote " + std::to_string(out.size()) + " bytes");
        return j.problem;
    }
    if (out.size() > in.size() + 1) {
        j.fail(in.size(), "output of " + std::to_string(out.size()) + " bytes is longer than the input plus one");
        return j.problem;
    }

    // Nothing may change unless the first start code is a sequence header; sequence and picture
    // coding extensions are only read in a sequence whose first header an extension start code follows.
    j.prefixes = mpeg::prefixes(in);
    size_t first = j.prefixes.empty() ? SIZE_MAX : j.prefixes.front();
    bool walked = first != SIZE_MAX && first + 3 < in.size() && in[first + 3] == sequence_header_code;
    size_t first_group = SIZE_MAX;
    if (walked) {
        j.mpeg2 = sequences_with_extensions(in, j.prefixes);
        for (size_t p : j.prefixes)
            if (p + 3 < in.size() && in[p + 3] == group_start_code) {
                first_group = p;
                break;
            }
        mark_fields(j);
    }

    // The one byte that may differ outside the fields: 0xB7 completing an end code at the end of
    // the output, when the input itself ends with a sequence end code.
    const bool input_ends_with_end_code = in.size() >= 4 && in[in.size() - 4] == 0 && in[in.size() - 3] == 0 &&
                                          in[in.size() - 2] == 1 && in[in.size() - 1] == sequence_end_code;
    const size_t last = out.size() - 1;
    auto completes_end_code = [&](size_t i) {
        if (out.empty() || i != last || !input_ends_with_end_code || out[i] != sequence_end_code) return false;
        // Either right after the whole input, or right after the prefix where the walk stopped.
        return i == in.size() || (i >= 3 && out[i - 3] == 0 && out[i - 2] == 0 && out[i - 1] == 1);
    };

    for (size_t i = 0; i < out.size(); ++i) {
        if (i >= in.size()) {
            if (!completes_end_code(i)) j.fail(i, "byte past the input's end is not a completing 0xB7");
            break;
        }
        uint8_t diff = in[i] ^ out[i];
        if ((diff & ~j.allowed[i]) != 0 && !completes_end_code(i)) {
            char what[96];
            std::snprintf(what, sizeof what, "bits 0x%02X changed outside a rewritable field (0x%02X -> 0x%02X)",
                          diff & ~j.allowed[i], in[i], out[i]);
            j.fail(i, what);
            break;
        }
    }
    if (j.problem.empty() && walked) check_values(j, first_group);
    return j.problem;
}

}  // namespace oracle
