#include "probe/elementary_stream.h"

#include <cstring>
#include <vector>

#include "container/demux.h"
#include "mpeg2/bit_reader.h"
#include "mpeg2/display.h"
#include "mpeg2/field.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/headers.h"
#include "mpeg2/start_code_scan.h"
#include "mpeg2/start_codes.h"
#include "platform/file.h"

namespace probe {

namespace {

namespace code = mpeg2::start_code;

// Bytes a header needs after its start code value: the longest read here are the picture coding
// extension (8 with its composite display fields) and the sequence extension (6). Past the bytes
// given the reader reads zeros.
constexpr size_t header_bytes = 8;

using Syntax = mpeg2::Syntax<mpeg2::BitReader>;

struct Rate {
    int64_t num = 0, den = 1;  // frames per second
    bool operator==(const Rate&) const = default;
};

class Counter {
public:
    // Reads the header whose start code value is bytes[0]; false on a frame rate that does not exist.
    bool header(std::span<const unsigned char> bytes) {
        mpeg2::BitReader reader{bytes};
        Syntax c{reader};
        const uint32_t value = bytes[0];
        if (value == code::sequence_header) return sequence_header(mpeg2::sequence_header(c, mpeg2::keep_all));
        if (value == code::extension) {
            read_bits(reader, 8);  // extension_start_code value; the syntax is entered at the identifier
            extension(c);
        } else if (value == code::picture) {
            picture();
        } else if (value >= code::slice_first && value <= code::slice_last && timing_.pictures) {
            ++timing_.slices;
        }
        return true;
    }

    ElementaryTiming finish() {
        close_picture();
        close_rate();
        return timing_;
    }

private:
    bool sequence_header(const mpeg2::SequenceHeader& h) {
        if (!first_read_) {
            first_read_ = true;
            timing_.first.horizontal_size = h.horizontal_size_value;
            timing_.first.vertical_size = h.vertical_size_value;
            timing_.first.aspect_ratio_information = h.aspect_ratio_information;
            timing_.first.frame_rate_code = h.frame_rate_code;
        }
        const mpeg2::FrameRate& frame_rate = mpeg2::frame_rate(h.frame_rate_code);
        base_rate_ = rate_ = {frame_rate.num, frame_rate.den};
        progressive_sequence_ = 0;  // until a sequence extension says otherwise
        return rate_.num != 0;
    }

    void extension(Syntax& c) {
        const uint32_t id = peek_bits(c.reader, 4);
        FirstSequence& first = timing_.first;
        const bool before_first_picture = first_read_ && timing_.pictures == 0;
        if (first_read_ && !first.sequence_extension && (id != mpeg2::extension_id::sequence || !before_first_picture))
            timing_.mpeg1_extensions = true;
        if (id == mpeg2::extension_id::sequence) {
            sequence_extension(mpeg2::sequence_extension(c, mpeg2::keep_all), before_first_picture);
        } else if (id == mpeg2::extension_id::sequence_display && before_first_picture) {
            first.display_extension = true;
        } else if (id == mpeg2::extension_id::picture_coding && picture_open_) {
            const mpeg2::PictureCodingExtension e = mpeg2::picture_coding_extension(c, mpeg2::keep_all);
            picture_fields_ = mpeg2::fields_displayed(true, progressive_sequence_, e.picture_structure,
                                                      e.top_field_first, e.repeat_first_field);
            picture_open_ = false;  // one coding extension per picture
        }
    }

    void sequence_extension(const mpeg2::SequenceExtension& e, bool before_first_picture) {
        progressive_sequence_ = e.progressive_sequence;
        rate_ = {base_rate_.num * (e.frame_rate_extension_n + 1), base_rate_.den * (e.frame_rate_extension_d + 1)};
        FirstSequence& first = timing_.first;
        if (before_first_picture && !first.sequence_extension) {
            first.sequence_extension = true;
            first.horizontal_size |= e.horizontal_size_extension << 12;
            first.vertical_size |= e.vertical_size_extension << 12;
            first.frame_rate_extension_n = e.frame_rate_extension_n;
            first.frame_rate_extension_d = e.frame_rate_extension_d;
        }
    }

    void picture() {
        if (rate_.num == 0) return;  // no sequence header yet: not a picture of this stream
        close_picture();
        picture_open_ = true;
        picture_rate_ = rate_;
        picture_fields_ = 2;  // a frame, as every MPEG-1 picture
        ++timing_.pictures;
    }

    void close_picture() {
        if (timing_.pictures == 0) return;
        if (!(picture_rate_ == summed_rate_)) close_rate();
        summed_rate_ = picture_rate_;
        summed_fields_ += picture_fields_;
        timing_.fields += picture_fields_;
        picture_fields_ = 0;
        picture_open_ = false;
    }

    // The fields summed at one rate become seconds: one division per run of the same rate.
    void close_rate() {
        if (summed_fields_ && summed_rate_.num)
            timing_.seconds += double(summed_fields_) * double(summed_rate_.den) / (2.0 * double(summed_rate_.num));
        summed_fields_ = 0;
    }

    bool first_read_ = false;  // the first sequence header
    Rate base_rate_{};  // frame_rate_value of the sequence header read last
    Rate rate_{};       // with its sequence extension's factor
    uint32_t progressive_sequence_ = 0;
    bool picture_open_ = false;  // a picture header waits for its coding extension
    Rate picture_rate_{};
    int64_t picture_fields_ = 0;
    Rate summed_rate_{};
    int64_t summed_fields_ = 0;
    ElementaryTiming timing_;
};

}  // namespace

bool count_elementary_stream(const std::string& name, ElementaryTiming& timing, size_t read_size) {
    platform::File file = platform::File::open_read_shared(name.c_str());
    if (!file.valid() || read_size == 0) return false;
    // Room behind a full read for the rest of a header that it cuts.
    const size_t capacity = read_size + header_bytes + 1;
    std::vector<unsigned char> buffer(capacity);
    unsigned char* const b = buffer.data();
    size_t have = 0;
    bool at_end = false;
    // Reads more behind the bytes kept; false on a read failure.
    auto read_on = [&](size_t n) {
        uint32_t got = 0;
        if (!file.read(b + have, static_cast<uint32_t>(n), got)) return false;
        if (got == 0) at_end = true;
        have += got;
        return true;
    };
    while (!at_end && have < header_bytes + 2)
        if (!read_on(capacity - have)) return false;
    if (container::detect(b, have) != container::Kind::elementary) return false;

    Counter counter;
    size_t pos = 0;
    int zeros = 0;  // zero bytes just before pos, up to 2, that may begin a prefix
    for (;;) {
        const size_t n = have - pos;
        const size_t k = mpeg2::find_prefix_end(b + pos, n, zeros);
        if (k == n) {
            if (n >= 2)
                zeros = b[have - 1] != 0 ? 0 : b[have - 2] != 0 ? 1 : 2;
            else if (n == 1)
                zeros = b[pos] != 0 ? 0 : zeros < 2 ? zeros + 1 : 2;
            if (at_end) break;
            have = pos = 0;
            if (!read_on(read_size)) return false;
            continue;
        }
        size_t value = pos + k + 1;  // the start code value
        if (have - value < header_bytes + 1 && !at_end) {
            // The header runs past the bytes read: keep its start and read on behind it.
            std::memmove(b, b + value, have - value);
            have -= value;
            value = 0;
            while (!at_end && have < header_bytes + 1)
                if (!read_on(capacity - have)) return false;
        }
        if (have - value < header_bytes + 1) break;  // a header cut off by the end of the file
        if (!counter.header({b + value, have - value})) return false;
        pos = value + 1;
        zeros = b[value] == 0 ? 1 : 0;
    }
    timing = counter.finish();
    return timing.pictures > 0;
}

}  // namespace probe
