// Whole jobs on real streams, run on the worker's routine directly: the bulk cursor against the
// literal bit-by-bit reference, and streams that break the syntax.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <regex>

#include "pulldown/job_record.h"
#include "mpeg_syntax.h"
#include "streams.h"

namespace {

using namespace pulldown;
using Bytes = std::vector<uint8_t>;

std::mutex log_mutex;
std::vector<std::string> log_lines;

void record_variable(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(log_mutex);
    // The elapsed time is the one thing two runs may not share.
    log_lines.push_back(std::string(name) + "=" +
                        std::regex_replace(value, std::regex("after  [0-9]+ min\\. [0-9]+ sec\\."), "after  T"));
}
void record_trigger(const char* group, const char* item) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back(std::string(group) + "." + item);
}
const HostOutput recorder = {record_variable, record_trigger};

struct Settings {
    const char* rate;
    int32_t remove, field_order, timecode, progressive_sequence, progressive_frame, drop, aspect, pulldown;
};

struct Outcome {
    Bytes output;
    std::vector<std::string> events;
    double bits_read, frames, average;
    int32_t gops;
};

Outcome run_job(const std::string& input, const Settings& s, bool literal) {
    const std::string output = input + (literal ? ".literal.out" : ".bulk.out");
    auto job = std::make_unique<PulldownJob>();
    job->host = &recorder;
    job->cursor.literal = literal;
    // The fast side as the library runs it: its I/O in runs, written behind on the writer thread
    // (which the walk stops at its end); the literal side reads and writes block by block.
    if (!literal) {
        EXPECT_TRUE(job->stream.start_writer());
    }
    configure_job(*job, input.c_str(), output.c_str(), s.rate, s.remove, s.field_order, s.timecode,
                  s.progressive_sequence, s.progressive_frame);
    apply_start_arguments(*job, s.drop, s.aspect, s.pulldown);
    {
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.clear();
    }
    run_walk(*job);
    std::lock_guard<std::mutex> lock(log_mutex);
    return {streams::read_file(output), log_lines, job->cursor.bits_read, job->progress.frames_done.load(),
            job->progress.average_bit_rate.load(), job->progress.gops_done.load()};
}

void expect_same(const Outcome& bulk, const Outcome& literal) {
    EXPECT_EQ(bulk.events, literal.events);
    EXPECT_TRUE(bulk.output == literal.output) << "outputs differ; sizes " << bulk.output.size() << " and "
                                               << literal.output.size();
    EXPECT_EQ(bulk.bits_read, literal.bits_read);
    EXPECT_EQ(bulk.frames, literal.frames);
    EXPECT_EQ(bulk.gops, literal.gops);
    EXPECT_EQ(bulk.average, literal.average);
}

const Settings settings[] = {
    {"23.976", 0, 0, 1, 0, 0, 0, 0, 1},  // pull-down with time codes
    {"29.97", 0, 0, 1, 1, 0, 2, 3, 1},   // and frame rate, progressive_sequence, drop flag, 16:9
    {"25", 1, 2, 0, 2, 1, 0, 2, 0},      // remove, bottom first, progressive frames, 4:3
    {"29.97", 0, 1, 1, 3, 2, 0, 0, 0},   // top first, interlaced frames
};

struct StreamCase {
    const char* name;
    std::string (*make)();
};

class WholeJob : public ::testing::TestWithParam<StreamCase> {};

TEST_P(WholeJob, BulkCursorEqualsTheLiteralReference) {
    const std::string input = GetParam().make();
    for (const Settings& s : settings) {
        SCOPED_TRACE(std::string("rate ") + s.rate + " remove " + std::to_string(s.remove) + " pulldown " +
                     std::to_string(s.pulldown));
        const Outcome bulk = run_job(input, s, false);
        const Outcome literal = run_job(input, s, true);
        expect_same(bulk, literal);
        ASSERT_FALSE(bulk.events.empty());
        EXPECT_EQ(bulk.events.back(), "pelmark.pulldown_timer_off");
    }
}

// Truncated, corrupted and spliced copies of the stream: both cursors agree and every job ends.
TEST_P(WholeJob, DamagedStreamsEndAndAgree) {
    const Bytes original = streams::read_file(GetParam().make());
    std::mt19937 rng(12345);
    for (int variant = 0; variant < 24; ++variant) {
        Bytes b = original;
        const int kind = variant % 4;
        if (kind == 0) {
            b.resize(rng() % b.size());
        } else if (kind == 1) {
            for (int i = 0; i < 40; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        } else if (kind == 2) {
            // Start codes of every kind at random places, extensions with random identifiers.
            for (int i = 0; i < 30; ++i) {
                const size_t at = rng() % (b.size() - 8);
                const uint8_t value = static_cast<uint8_t>(i % 3 == 0 ? 0xB5 : rng());
                const Bytes code = {0x00, 0x00, 0x01, value, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                b.insert(b.begin() + static_cast<long>(at), code.begin(), code.end());
            }
        } else {
            // Pieces of the stream in a shuffled order.
            Bytes shuffled(b.begin(), b.begin() + 64);
            for (int i = 0; i < 40; ++i) {
                const size_t at = rng() % (b.size() - 4096);
                shuffled.insert(shuffled.end(), b.begin() + static_cast<long>(at),
                                b.begin() + static_cast<long>(at + rng() % 4096));
            }
            b = shuffled;
        }
        const std::string path = streams::temp_dir() + "/" + GetParam().name + "_damaged" + std::to_string(variant);
        streams::write_file(path, b);
        SCOPED_TRACE("variant " + std::to_string(variant));
        const Settings& s = settings[variant % 4];
        const Outcome bulk = run_job(path, s, false);
        const Outcome literal = run_job(path, s, true);
        expect_same(bulk, literal);
        ASSERT_FALSE(bulk.events.empty());
        EXPECT_EQ(bulk.events.back(), "pelmark.pulldown_timer_off");
        EXPECT_LE(bulk.output.size(), b.size() + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, WholeJob,
                         ::testing::Values(StreamCase{"film", streams::film_23976},
                                           StreamCase{"interlaced", streams::interlaced_2997},
                                           StreamCase{"wide", streams::wide_25},
                                           StreamCase{"mpeg1", streams::mpeg1_25},
                                           StreamCase{"user_data", streams::film_with_user_data}),
                         [](const auto& info) { return std::string(info.param.name); });

// The slices of a real stream, changed where the walk reads their headers at once from the block.
// The prefixes planted are sequence header codes: one found where the walk passes over it would be
// rewritten.
struct SliceCase {
    const char* name;
    void (*change)(Bytes&);
};

class SliceHeaders : public ::testing::TestWithParam<SliceCase> {};

// Calls f(offset of the prefix) for each slice start code of b.
template <class F>
void each_slice(Bytes& b, F f) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] >= 0x01 && b[i + 3] <= 0xAF) f(i);
}

size_t next_prefix(const Bytes& b, size_t from) {
    for (size_t i = from; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    return b.size();
}

TEST_P(SliceHeaders, ReadAtOnceTheyEqualTheLiteralReference) {
    Bytes b = streams::read_file(streams::film_23976());
    GetParam().change(b);
    const std::string path = streams::temp_dir() + "/slices_" + GetParam().name + ".m2v";
    streams::write_file(path, b);
    for (const Settings& s : settings) {
        SCOPED_TRACE(std::string("rate ") + s.rate);
        const Outcome bulk = run_job(path, s, false);
        expect_same(bulk, run_job(path, s, true));
        EXPECT_GT(bulk.frames, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SliceHeaders,
    ::testing::Values(
        // extra_bit_slice 1 over 40 bytes, longer than a header read at once, ending in the first
        // byte of a prefix, which the byte alignment after the header then passes over.
        SliceCase{"long_extra_information",
                  [](Bytes& b) {
                      each_slice(b, [&](size_t at) {
                          if (next_prefix(b, at + 3) < at + 60) return;
                          std::fill(b.begin() + static_cast<long>(at + 4), b.begin() + static_cast<long>(at + 44), 0xFF);
                          const Bytes code = {0x00, 0x00, 0x01, 0xB3};
                          std::copy(code.begin(), code.end(), b.begin() + static_cast<long>(at + 44));
                      });
                  }},
        // A prefix in the header's last byte, or just after it.
        SliceCase{"prefix_in_the_header",
                  [](Bytes& b) {
                      int n = 0;
                      each_slice(b, [&](size_t at) {
                          if (next_prefix(b, at + 3) < at + 12) return;
                          const size_t from = at + 4 + static_cast<size_t>(n++ % 2);
                          const Bytes code = {0x00, 0x00, 0x01, 0xB3};
                          std::copy(code.begin(), code.end(), b.begin() + static_cast<long>(from));
                      });
                  }},
        // vertical_size_value above 2800: slice_vertical_position_extension follows the code, and
        // the header's 17 bits end in the first byte of a prefix.
        SliceCase{"tall_picture", [](Bytes& b) {
                      for (size_t i = 0; i + 7 < b.size(); ++i)
                          if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB3) {
                              b[i + 5] = static_cast<uint8_t>((b[i + 5] & 0xF0) | 0x0B);  // 2880
                              b[i + 6] = 0x40;
                          }
                      each_slice(b, [&](size_t at) {
                          if (next_prefix(b, at + 3) < at + 12) return;
                          const Bytes code = {0x00, 0x00, 0x00, 0x01, 0xB3};
                          std::copy(code.begin(), code.end(), b.begin() + static_cast<long>(at + 4));
                      });
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// Offset of the first prefix at or after from whose value is value (and, for an extension, whose
// identifier is id).
size_t find_code(const Bytes& b, uint8_t value, int id = -1, size_t from = 0) {
    for (size_t i = from; i + 4 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == value &&
            (id < 0 || mpeg::read_header(b, i).extension_id == id))
            return i;
    throw std::runtime_error("start code not found");
}

size_t next_code_after(const Bytes& b, size_t at) {
    for (size_t i = at + 3; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i;
    return b.size();
}

Bytes header_at(const Bytes& b, size_t at) {
    return Bytes(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(next_code_after(b, at)));
}

struct Region {
    size_t offset, length;
};

// A stream that leaves the syntax somewhere; the region that must reach the output unchanged.
struct OffSyntax {
    const char* name;
    Region (*change)(Bytes&);
};

class OutsideTheSyntax : public ::testing::TestWithParam<OffSyntax> {};

TEST_P(OutsideTheSyntax, NothingIsWrittenThereAndTheJobFinishes) {
    Bytes b = streams::read_file(streams::interlaced_2997());
    const Region keep = GetParam().change(b);
    const std::string path = streams::temp_dir() + "/off_syntax_" + GetParam().name + ".m2v";
    streams::write_file(path, b);
    // Every rule that rewrites something is on.
    const Settings s{"29.97", 0, 2, 1, 1, 1, 0, 3, 1};
    const Outcome bulk = run_job(path, s, false);
    expect_same(bulk, run_job(path, s, true));
    ASSERT_GE(bulk.events.size(), 3u);
    EXPECT_EQ(bulk.events[bulk.events.size() - 3].rfind("pelmark.report=Process finished after  ", 0), 0u);
    ASSERT_GE(bulk.output.size(), keep.offset + keep.length);
    EXPECT_TRUE(std::equal(b.begin() + static_cast<long>(keep.offset),
                           b.begin() + static_cast<long>(keep.offset + keep.length),
                           bulk.output.begin() + static_cast<long>(keep.offset)));
    // The rules still ran where the syntax puts them.
    EXPECT_NE(bulk.output, b);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, OutsideTheSyntax,
    ::testing::Values(
        OffSyntax{"picture_without_coding_extension",
                  [](Bytes& b) {
                      // The first picture's slices follow its header directly.
                      const size_t picture = find_code(b, 0x00);
                      const size_t extension = find_code(b, 0xB5, 8, picture);
                      b.erase(b.begin() + static_cast<long>(extension),
                              b.begin() + static_cast<long>(next_code_after(b, extension)));
                      return Region{picture, find_code(b, 0xB5, 8, picture) - picture};
                  }},
        OffSyntax{"extension_after_group_header",
                  [](Bytes& b) {
                      const Bytes copy = header_at(b, find_code(b, 0xB5, 8));
                      const size_t at = find_code(b, 0x00, -1, find_code(b, 0xB8));
                      b.insert(b.begin() + static_cast<long>(at), copy.begin(), copy.end());
                      return Region{at, copy.size()};
                  }},
        OffSyntax{"second_sequence_extension_and_unknown_identifier",
                  [](Bytes& b) {
                      const size_t sequence_extension = find_code(b, 0xB5, 1);
                      Bytes extra = header_at(b, sequence_extension);
                      extra.insert(extra.end(), {0x00, 0x00, 0x01, 0xB5, 0x4F, 0xFF, 0xFF, 0xFF});
                      const size_t at = next_code_after(b, sequence_extension);
                      b.insert(b.begin() + static_cast<long>(at), extra.begin(), extra.end());
                      return Region{at, extra.size()};
                  }},
        OffSyntax{"second_picture_coding_extension",
                  [](Bytes& b) {
                      const size_t extension = find_code(b, 0xB5, 8);
                      const Bytes copy = header_at(b, extension);
                      const size_t at = extension + copy.size();
                      b.insert(b.begin() + static_cast<long>(at), copy.begin(), copy.end());
                      return Region{at, copy.size()};
                  }},
        OffSyntax{"user_data_after_slices",
                  [](Bytes& b) {
                      const Bytes user_data = {0x00, 0x00, 0x01, 0xB2, 0xB3, 0xFF, 0x00, 0x00, 0x02, 0x55};
                      const size_t at = find_code(b, 0x00, -1, find_code(b, 0x01)) ;
                      b.insert(b.begin() + static_cast<long>(at), user_data.begin(), user_data.end());
                      return Region{at, user_data.size()};
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// An extension whose value byte ends a full block, with fewer than four bytes after it: the peek
// cannot see its identifier, but the identifier is there, and it is not the sequence extension's.
TEST(OutsideTheSyntax, AnExtensionBehindABlockBoundaryIsJudgedByItsRealIdentifier) {
    // A first sequence of one MPEG-1 picture, so that the job finds video and keeps its output; the
    // case's sequence starts afresh after its end code.
    Bytes b = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x18,
               0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB7};
    b.resize(32752, 0x00);
    const Bytes tail = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x24, 0xFF, 0xFF, 0xE0, 0x18,
                        0x00, 0x00, 0x01, 0xB5, 0xFF, 0xFF};
    b.insert(b.end(), tail.begin(), tail.end());
    ASSERT_EQ(b[32767], 0xB5);
    const std::string path = streams::temp_dir() + "/extension_behind_boundary.m2v";
    streams::write_file(path, b);
    const Settings clear_progressive_sequence{"29.97", 0, 0, 0, 2, 0, 0, 0, 0};
    const Outcome bulk = run_job(path, clear_progressive_sequence, false);
    expect_same(bulk, run_job(path, clear_progressive_sequence, true));
    EXPECT_EQ(bulk.output, b);
}

// An end code whose value byte ends a full block: whether more of the stream follows is learnt past
// the block, through the runs and through the plain blocks alike. Only nothing at all after it ends
// the walk there; any tail is copied, and a second stream after it is walked on.
TEST(EndCodeAtABlockEnd, EndsTheWalkOnlyWithNothingAfterIt) {
    Bytes stream = streams::read_file(streams::interlaced_2997());
    const Bytes end_code = {0x00, 0x00, 0x01, 0xB7};
    stream.insert(stream.end(), end_code.begin(), end_code.end());
    // Bytes ahead of the first start code are copied unchanged: they move the end code into place.
    Bytes head((32768 - stream.size() % 32768) % 32768, 0x00);
    head.insert(head.end(), stream.begin(), stream.end());
    ASSERT_EQ(head.size() % 32768, 0u);
    const Bytes tails[] = {{}, {0x00}, {0x00, 0x00}, {0x00, 0x00, 0x01}, {0x01, 0x02, 0x03}, Bytes(5, 0x00), stream};
    const Settings s{"29.97", 0, 2, 1, 1, 1, 0, 3, 0};
    for (size_t i = 0; i < std::size(tails); ++i) {
        SCOPED_TRACE("tail " + std::to_string(i));
        Bytes b = head;
        b.insert(b.end(), tails[i].begin(), tails[i].end());
        const std::string path = streams::temp_dir() + "/end_code_at_block_end" + std::to_string(i) + ".m2v";
        streams::write_file(path, b);
        const Outcome bulk = run_job(path, s, false);
        expect_same(bulk, run_job(path, s, true));
        ASSERT_GE(bulk.events.size(), 3u);
        EXPECT_EQ(bulk.events[bulk.events.size() - 3].rfind("pelmark.report=Process finished after  ", 0), 0u);
        ASSERT_EQ(bulk.output.size(), b.size());
        // Every picture is counted, the second stream's with the first's.
        double picture_extensions = 0;
        for (const auto& h : mpeg::read_headers(b)) picture_extensions += h.extension_id == mpeg::picture_coding_extension_id;
        EXPECT_EQ(bulk.frames, picture_extensions);
        const Bytes tail(bulk.output.end() - static_cast<long>(tails[i].size()), bulk.output.end());
        if (i + 1 < std::size(tails))
            EXPECT_EQ(tail, tails[i]);
        else
            EXPECT_NE(tail, stream);  // edited as the first
    }
}

}  // namespace
