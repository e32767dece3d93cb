#include "stream_oracle.h"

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

// Reads bits most significant first; past the end it yields zeros, like a cut stream.
class BitReader {
public:
    BitReader(std::span<const uint8_t> bytes, size_t byte_offset) : bytes_(bytes), bit_(byte_offset * 8) {}
    uint32_t read(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            size_t byte = bit_ / 8;
            uint32_t b = byte < bytes_.size() ? (bytes_[byte] >> (7 - bit_ % 8)) & 1u : 0u;
            value = value * 2 + b;
            ++bit_;
        }
        return value;
    }
    void skip(size_t n) { bit_ += n; }
    size_t next_aligned_byte() const { return (bit_ + 7) / 8; }  // an offset into bytes

private:
    std::span<const uint8_t> bytes_;
    size_t bit_;
};

bool is_prefix(std::span<const uint8_t> s, size_t p) {
    return p + 2 < s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
}

size_t find_prefix(std::span<const uint8_t> s, size_t from) {
    for (size_t p = from; p + 2 < s.size(); ++p)
        if (is_prefix(s, p)) return p;
    return SIZE_MAX;
}

// Every offset of a 00 00 01 in s, in order.
std::vector<size_t> all_prefixes(std::span<const uint8_t> s) {
    std::vector<size_t> found;
    if (s.size() < 3) return found;
    const uint8_t* begin = s.data();
    const uint8_t* end = begin + s.size();
    for (const uint8_t* one = begin + 2; one < end;) {
        one = static_cast<const uint8_t*>(std::memchr(one, 1, static_cast<size_t>(end - one)));
        if (!one) break;
        if (one[-1] == 0 && one[-2] == 0) found.push_back(static_cast<size_t>(one - begin) - 2);
        ++one;
    }
    return found;
}

// Offset just after a sequence header whose prefix is at p, from the syntax:
// sizes 12+12, aspect 4, frame rate 4, bit rate 18, marker 1, vbv 10, constrained 1,
// then the two optional quantiser matrices of 64 bytes, each behind its load flag.
size_t sequence_header_end(std::span<const uint8_t> s, size_t p) {
    BitReader r(s, p + 4);
    r.skip(12 + 12 + 4 + 4 + 18 + 1 + 10 + 1);
    if (r.read(1)) r.skip(64 * 8);  // load_intra_quantiser_matrix
    if (r.read(1)) r.skip(64 * 8);  // load_non_intra_quantiser_matrix
    return r.next_aligned_byte();
}

// A bit that a rule may rewrite: byte offset and mask.
struct Bit {
    size_t byte;
    uint8_t mask;
};

// Where each rewritable field lies, counted from the start code prefix.
// sequence_header: aspect_ratio_information and frame_rate_code share the byte after the sizes.
constexpr Bit aspect_bits{7, 0xF0};
constexpr Bit frame_rate_bits{7, 0x0F};
// sequence_extension: identifier 4, profile_and_level_indication 8, progressive_sequence 1.
constexpr Bit progressive_sequence_bit{5, 0x08};
// picture_coding_extension: identifier 4, four f_codes 16, intra_dc_precision 2, picture_structure 2,
// then top_field_first, five flags, repeat_first_field, chroma_420_type, progressive_frame.
constexpr Bit top_field_first_bit{7, 0x80};
constexpr Bit repeat_first_field_bit{7, 0x02};
constexpr Bit chroma_420_type_bit{7, 0x01};
constexpr Bit progressive_frame_bit{8, 0x80};
// group_of_pictures_header: the 25-bit time_code right after the start code value.
constexpr size_t time_code_first_byte = 4;
constexpr size_t time_code_bytes = 4;

struct Judge {
    std::span<const uint8_t> in;
    std::span<const uint8_t> out;
    Meaning m;
    Strictness strictness;
    std::vector<uint8_t> allowed;  // per input byte: the bits that may differ
    std::vector<uint8_t> claims;   // per input byte: how many rewritable headers lie over it
    std::vector<size_t> prefixes;  // every 00 00 01 of the input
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

void mark_fields(Judge& j, bool extensions_possible) {
    const auto& in = j.in;
    const Meaning& m = j.m;
    for (size_t p : j.prefixes) {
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
            int id = in[p + 4] >> 4;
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

// The values a rewritten field may hold. A field only counts when no other header overlaps it.
void check_values(Judge& j, bool extensions_possible, size_t first_group) {
    const auto& in = j.in;
    const Meaning& m = j.m;
    const bool strict = j.strictness == Strictness::well_formed;
    for (size_t p : j.prefixes) {
        if (p + 3 >= in.size() || !j.problem.empty()) break;
        uint8_t value = in[p + 3];
        if (value == sequence_header_code) {
            if (!j.sole_claim(p + 7, 1) || !j.in_output(p + 7)) continue;
            if ((strict || j.changed(p, frame_rate_bits)) && j.out_nibble(p, frame_rate_bits) != unsigned(m.frame_rate_code))
                j.fail(p + 7, "frame_rate_code is " + std::to_string(j.out_nibble(p, frame_rate_bits)) + ", not " +
                                  std::to_string(m.frame_rate_code));
            if (m.aspect_code != 0 && (strict || j.changed(p, aspect_bits)) &&
                j.out_nibble(p, aspect_bits) != unsigned(m.aspect_code))
                j.fail(p + 7, "aspect_ratio_information is " + std::to_string(j.out_nibble(p, aspect_bits)) + ", not " +
                                  std::to_string(m.aspect_code));
        } else if (value == group_start_code) {
            size_t from = p + time_code_first_byte;
            if (!j.sole_claim(from, time_code_bytes) || !j.all_in_output(from, time_code_bytes)) continue;
            bool any_change = false;
            for (size_t i = 0; i < time_code_bytes; ++i) any_change |= in[from + i] != j.out[from + i];
            if (!(any_change || (strict && m.timecode))) continue;
            BitReader r(j.out, from);
            uint32_t drop = r.read(1), hours = r.read(5), minutes = r.read(6), marker = r.read(1);
            uint32_t seconds = r.read(6), pictures = r.read(6);
            if (marker != 1) j.fail(from, "time_code marker_bit cleared");
            if (drop != (m.drop ? 1u : 0u)) j.fail(from, "drop_frame_flag does not follow the setting");
            if (hours > 23 || minutes > 59 || seconds > 59 || pictures >= uint32_t(m.picture_base))
                j.fail(from, "time_code out of range");
            if (strict && p == first_group && (hours | minutes | seconds | pictures) != 0)
                j.fail(from, "the first group does not start at 00:00:00:00");
        } else if (value == extension_start_code && extensions_possible && p + 4 < in.size()) {
            int id = in[p + 4] >> 4;
            if (id == sequence_extension_id) {
                if (!j.sole_claim(p + 5, 1) || !j.in_output(p + 5) || m.progressive_sequence == 3) continue;
                if ((strict || j.changed(p, progressive_sequence_bit)) &&
                    j.out_bit(p, progressive_sequence_bit) != (m.progressive_sequence == 1 ? 1 : 0))
                    j.fail(p + 5, "progressive_sequence does not follow the setting");
            } else if (id == picture_coding_extension_id) {
                if (!j.sole_claim(p + 7, 2) || !j.all_in_output(p + 7, 2)) continue;
                bool any_change = j.changed(p, top_field_first_bit) || j.changed(p, repeat_first_field_bit) ||
                                  j.changed(p, chroma_420_type_bit) || j.changed(p, progressive_frame_bit);
                if (!any_change && !strict) continue;
                int tff = j.out_bit(p, top_field_first_bit), rff = j.out_bit(p, repeat_first_field_bit);
                int c420 = j.out_bit(p, chroma_420_type_bit), pf = j.out_bit(p, progressive_frame_bit);
                if (m.field_order != 0 && tff != (m.field_order == 1 ? 1 : 0))
                    j.fail(p + 7, "top_field_first does not follow the forced field order");
                if (m.remove && rff != 0) j.fail(p + 7, "repeat_first_field left set while removing pull-down");
                if (m.progressive_frame != 0) {
                    int forced = m.progressive_frame == 1 ? 1 : 0;
                    if (c420 != forced || pf != forced)
                        j.fail(p + 7, "chroma_420_type/progressive_frame do not follow the forced value");
                } else if (m.apply && (c420 != rff || pf != rff)) {
                    j.fail(p + 7, "chroma_420_type/progressive_frame differ from repeat_first_field under pull-down");
                }
            }
        }
    }
}

}  // namespace

Meaning interpret(const JobSettings& s) {
    Meaning m;
    m.rate = c_locale_strtod(s.frame_rate);
    if (m.rate == 29.97) {
        m.frame_rate_code = 4, m.picture_base = 30;
    } else if (m.rate == 25) {
        m.frame_rate_code = 3, m.picture_base = 25;
    } else if (m.rate == 23.976) {
        m.frame_rate_code = 1, m.picture_base = 24;
    }
    m.aspect_code = s.aspect > 0 ? s.aspect : 0;
    m.remove = s.remove_pulldown == 1;
    m.apply = s.pulldown == 1;
    m.field_order = (s.field_order == 1 || s.field_order == 2) ? s.field_order : 0;
    m.timecode = s.timecode == 1;
    m.progressive_sequence = (s.progressive_sequence == 1 || s.progressive_sequence == 2) ? s.progressive_sequence : 3;
    m.progressive_frame = (s.progressive_frame == 1 || s.progressive_frame == 2) ? s.progressive_frame : 0;
    m.drop = s.drop_frame >= 2;
    m.refused = m.frame_rate_code == 0 || m.aspect_code > 4 || (m.remove && m.apply);
    return m;
}

std::string check_output(std::span<const uint8_t> in, std::span<const uint8_t> out, const JobSettings& settings,
                         Strictness strictness) {
    Judge j{in, out, interpret(settings), strictness, std::vector<uint8_t>(in.size(), 0),
            std::vector<uint8_t>(in.size(), 0), {}, {}};
    if (j.m.refused && !out.empty()) {
        j.fail(0, "a refused job wrote " + std::to_string(out.size()) + " bytes");
        return j.problem;
    }
    if (out.size() > in.size() + 1) {
        j.fail(in.size(), "output of " + std::to_string(out.size()) + " bytes is longer than the input plus one");
        return j.problem;
    }

    // Nothing may change unless the first start code is a sequence header; sequence and picture
    // coding extensions are only read when an extension start code follows the first header.
    j.prefixes = all_prefixes(in);
    size_t first = j.prefixes.empty() ? SIZE_MAX : j.prefixes.front();
    bool walked = first != SIZE_MAX && first + 3 < in.size() && in[first + 3] == sequence_header_code;
    bool extensions_possible = false;
    size_t first_group = SIZE_MAX;
    if (walked) {
        size_t next = find_prefix(in, sequence_header_end(in, first));
        extensions_possible = next != SIZE_MAX && next + 3 < in.size() && in[next + 3] == extension_start_code;
        for (size_t p : j.prefixes)
            if (p + 3 < in.size() && in[p + 3] == group_start_code) {
                first_group = p;
                break;
            }
        mark_fields(j, extensions_possible);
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
    if (j.problem.empty() && walked) check_values(j, extensions_possible, first_group);
    return j.problem;
}

}  // namespace oracle
