// The field primitive of the shared syntax: on a plain reader of bytes in memory and on the editor's
// own cursor over a real file, reading, rewriting, and what the log is told.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mpeg2/bit_reader.h"
#include "mpeg2/field.h"
#include "pulldown/bit_cursor.h"
#include "streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Logged {
    std::string name;
    uint32_t stream, written;
    bool rule;
    bool operator==(const Logged&) const = default;
};

std::vector<Logged> logged(const mpeg2::FieldLog& log) {
    std::vector<Logged> out;
    for (const auto& f : log.fields()) out.push_back({std::string(f.name.text()), f.stream, f.written, f.rule});
    return out;
}

// Read-only fields on the plain reader: widths that cross bytes, and zeros past the end.
TEST(Field, PlainReaderReadsNamedFieldsAcrossBytes) {
    const Bytes bytes = {0xB3, 0x2D, 0x01, 0xE0, 0x24};
    mpeg2::BitReader reader{bytes};
    mpeg2::FieldLog log;
    mpeg2::Syntax<mpeg2::BitReader> c{reader, &log};
    const struct {
        int bits;
        mpeg2::FieldName name;
        uint32_t value;
    } cases[] = {
        {8, "sequence_header_code", 0xB3},
        {12, "horizontal_size_value", 0x2D0},  // crosses a byte
        {12, "vertical_size_value", 0x1E0},
        {4, "aspect_ratio_information", 2},
        {4, "frame_rate_code", 4},
        {6, "bit_rate_value", 0},  // past the end
    };
    std::vector<Logged> expected;
    for (const auto& k : cases) {
        EXPECT_EQ(mpeg2::field(c, k.bits, k.name), k.value) << k.name.text();
        expected.push_back({std::string(k.name.text()), k.value, k.value, false});
    }
    EXPECT_EQ(logged(log), expected);
    EXPECT_EQ(log.stream("vertical_size_value"), 0x1E0u);
    EXPECT_EQ(log.find("marker_bit"), nullptr);
}

TEST(Field, WithoutALogNothingIsKept) {
    const Bytes bytes = {0xA5};
    mpeg2::BitReader reader{bytes};
    mpeg2::Syntax<mpeg2::BitReader> c{reader};
    EXPECT_EQ(mpeg2::field(c, 3, "picture_coding_type"), 5u);
    EXPECT_EQ(mpeg2::field(c, 5, "quantiser_scale_code"), 5u);
}

TEST(Field, TheLogKeepsTheFirstFieldsOfALongHeaderAndCountsTheRest) {
    const Bytes bytes(64, 0xFF);
    mpeg2::BitReader reader{bytes};
    mpeg2::FieldLog log;
    mpeg2::Syntax<mpeg2::BitReader> c{reader, &log};
    mpeg2::field(c, 10, "temporal_reference");
    for (size_t i = 0; i < 2 * mpeg2::FieldLog::capacity; ++i) mpeg2::field(c, 1, "extra_bit_picture");
    EXPECT_EQ(log.fields().size(), mpeg2::FieldLog::capacity);
    EXPECT_EQ(log.dropped(), mpeg2::FieldLog::capacity + 1);
    EXPECT_EQ(log.fields()[0].name.text(), "temporal_reference");
    EXPECT_EQ(log.stream("temporal_reference"), 0x3FFu);
    log.clear();
    EXPECT_EQ(log.dropped(), 0u);
}

// The editor's cursor on a file, the output written beside it.
struct OnFile {
    std::atomic<uint64_t> position{0};
    std::atomic<int32_t> stop{0};
    pulldown::BlockStream stream{&stop};
    pulldown::BitCursor cursor{&stream, &position};
    std::string in, out;
    explicit OnFile(const Bytes& bytes) {
        static int serial = 0;
        const std::string base = streams::temp_dir() + "/field" + std::to_string(++serial);
        in = base + ".in";
        out = base + ".out";
        streams::write_file(in, bytes);
        stream.set_output_name(out.c_str());
        EXPECT_TRUE(stream.create_output().ok());
        EXPECT_TRUE(stream.open_input(in.c_str()).ok());
        EXPECT_TRUE(pulldown::start(cursor).ok());
    }
    // The output once the cursor has read to the end.
    Bytes finish() {
        while (!cursor.walk.end_of_stream) pulldown::read_bits(cursor, 32);
        EXPECT_TRUE(pulldown::complete_output(cursor).ok());
        stream.close();
        return streams::read_file(out);
    }
};

// A field read with a rule, at a bit offset: what it returns, what the log is told, and the bytes
// written, against the input with only that field's bits set to the rule's value.
TEST(Field, RewriteTellsTheStreamsValueAndTheWrittenOne) {
    constexpr size_t block = pulldown::block_capacity;
    const struct {
        const char* what;
        size_t at_bit;  // where the field starts
        int bits;
        mpeg2::Rewrite rule;
        bool with_log;
    } cases[] = {
        {"one bit, set", 13, 1, 1, true},
        {"one bit, cleared", 8, 1, 0, true},
        {"across a byte", 6, 4, 0x9, true},
        {"across a block", 8 * block - 12, 25, 0x1ABCDEF & 0x1FFFFFF, true},
        {"rule that keeps the field", 20, 4, std::nullopt, true},
        {"rewrite with no one told", 8 * block - 3, 7, 0x55, false},
    };
    for (const auto& k : cases) {
        Bytes input(block + 64);
        for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 37 + 11);
        auto bit = [](const Bytes& b, size_t i) { return (b[i / 8] >> (7 - i % 8)) & 1u; };
        uint32_t stream_value = 0;
        for (int i = 0; i < k.bits; ++i) stream_value = stream_value * 2 + bit(input, k.at_bit + i);
        const uint32_t written = k.rule.value_or(stream_value);
        Bytes expected = input;
        for (int i = 0; i < k.bits; ++i) {
            const size_t at = k.at_bit + i;
            const unsigned mask = 1u << (7 - at % 8);
            if ((written >> (k.bits - 1 - i)) & 1u)
                expected[at / 8] |= mask;
            else
                expected[at / 8] &= ~mask;
        }

        auto f = std::make_unique<OnFile>(input);
        mpeg2::FieldLog log;
        mpeg2::Syntax<pulldown::BitCursor> c{f->cursor, k.with_log ? &log : nullptr};
        for (size_t skipped = 0; skipped < k.at_bit;) {
            const int n = static_cast<int>(std::min<size_t>(32, k.at_bit - skipped));
            mpeg2::field(c, n, "reserved_bits");
            skipped += n;
        }
        log.clear();
        EXPECT_EQ(mpeg2::field(c, k.bits, "time_code", k.rule), written) << k.what;
        if (k.with_log) {
            EXPECT_EQ(logged(log), (std::vector<Logged>{{"time_code", stream_value, written, true}})) << k.what;
        }
        EXPECT_EQ(f->finish(), expected) << k.what;
    }
}

}  // namespace
