// Whole jobs on real streams, run on the worker's routine directly: the bulk cursor against the
// literal bit-by-bit reference, and streams that break the syntax.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <regex>

#include "pulldown/job_record.h"
#include "streams.h"

namespace {

using namespace pulldown;
using Bytes = std::vector<uint8_t>;

// Guards log_lines, which the two callbacks below fill and run_job clears and copies.
std::mutex log_mutex;
std::vector<std::string> log_lines;

// Logs a variable as "name=value". The elapsed time is replaced by "T", so runs of different
// length still compare equal.
void record_variable(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(log_mutex);
    // The elapsed time is the one thing two runs may not share.
    log_lines.push_back(std::string(name) + "=" +
                        std::regex_replace(value, std::regex("after  [0-9]+ min\\. [0-9]+ sec\\."), "after  T"));
}
// Logs a trigger as "group.item", with no "=", which is the form the tests look for as the last
// event: "pelmark.pulldown_timer_off".
void record_trigger(const char* group, const char* item) {
    std::lock_guard<std::mutex> lock(log_mutex);
    log_lines.push_back(std::string(group) + "." + item);
}
const HostOutput recorder = {record_variable, record_trigger};

// Everything after the rate is in the order run_job passes it on: up to progressive_frame to
// configure_job, the last three to apply_start_arguments. The rows of settings[] rely on this
// order.
struct Settings {
    const char* rate;
    int32_t remove, field_order, timecode, progressive_sequence, progressive_frame, drop, aspect, pulldown;
};

// What one job leaves behind, copied out so that it outlives the job and the next clearing of the
// log.
struct Outcome {
    Bytes output;
    std::vector<std::string> events;
    double bits_read, frames, average;
    int32_t gops;
};

// Runs one job to its end on the calling thread, with a fresh PulldownJob so that no state carries
// over. The output name depends on the cursor, so the second run of a pair does not overwrite the
// first one's file.
Outcome run_job(const std::string& input, const Settings& s, bool literal) {
    const std::string output = input + (literal ? ".literal.out" : ".bulk.out");
    auto job = std::make_unique<PulldownJob>();
    job->host = &recorder;
    job->stream.literal = literal;
    configure_job(*job, input.c_str(), output.c_str(), s.rate, s.remove, s.field_order, s.timecode,
                  s.progressive_sequence, s.progressive_frame);
    apply_start_arguments(*job, s.drop, s.aspect, s.pulldown);
    {
        // Cleared after configuring, so the events compared are those of the walk alone.
        std::lock_guard<std::mutex> lock(log_mutex);
        log_lines.clear();
    }
    run_walk(*job);
    std::lock_guard<std::mutex> lock(log_mutex);
    // The output is read back once run_walk has returned, and the log is copied while the lock is
    // still held.
    return {streams::read_file(output), log_lines, job->stream.bits_read, job->frames_done.load(),
            job->average_bit_rate.load(), job->gops_done.load()};
}

void expect_same(const Outcome& bulk, const Outcome& literal) {
    EXPECT_EQ(bulk.events, literal.events);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of the contents of
    // both vectors.
    EXPECT_TRUE(bulk.output == literal.output) << "outputs differ; sizes " << bulk.output.size() << " and "
                                               << literal.output.size();
    // Exact comparison of doubles is meant here: both cursors must arrive at identical values, not
    // merely close ones.
    EXPECT_EQ(bulk.bits_read, literal.bits_read);
    EXPECT_EQ(bulk.frames, literal.frames);
    EXPECT_EQ(bulk.gops, literal.gops);
    EXPECT_EQ(bulk.average, literal.average);
}

// WholeJob runs every row on each stream; the damaged streams take one row per variant, so a
// change in the number of rows must be matched by the "% 4" there.
const Settings settings[] = {
    {"23.976", 0, 0, 1, 0, 0, 0, 0, 1},  // pull-down with time codes
    {"29.97", 0, 0, 1, 1, 0, 2, 3, 1},   // and frame rate, progressive_sequence, drop flag, 16:9
    {"25", 1, 2, 0, 2, 1, 0, 2, 0},      // remove, bottom first, progressive frames, 4:3
    {"29.97", 0, 1, 1, 3, 2, 0, 0, 0},   // top first, interlaced frames
};

// A plain function pointer, so the stream is made when a test runs and not when the cases are
// registered.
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
        // back() on an empty vector is undefined, so an empty log has to end the test first.
        ASSERT_FALSE(bulk.events.empty());
        EXPECT_EQ(bulk.events.back(), "pelmark.pulldown_timer_off");
    }
}

// Truncated, corrupted and spliced copies of the stream: both cursors agree and every job ends.
TEST_P(WholeJob, DamagedStreamsEndAndAgree) {
    const Bytes original = streams::read_file(GetParam().make());
    // A fixed seed gives the same damage on every run, so a failing variant can be repeated.
    std::mt19937 rng(12345);
    for (int variant = 0; variant < 24; ++variant) {
        Bytes b = original;
        const int kind = variant % 4;
        if (kind == 0) {
            // The new size lies between 0 and one less than the old, so the copy is always shorter
            // and may be empty.
            b.resize(rng() % b.size());
        } else if (kind == 1) {
            for (int i = 0; i < 40; ++i) b[rng() % b.size()] = static_cast<uint8_t>(rng());
        } else if (kind == 2) {
            // Start codes of every kind at random places, extensions with random identifiers.
            for (int i = 0; i < 30; ++i) {
                // Each insertion adds 6 bytes, so the bound is taken anew every time; the stream
                // must be longer than 8 bytes or the unsigned subtraction wraps.
                const size_t at = rng() % (b.size() - 8);
                // With 30 rounds, i = 0, 3, ... 27 insert the extension code 0xB5 ten times; the
                // other twenty take a random value.
                const uint8_t value = static_cast<uint8_t>(i % 3 == 0 ? 0xB5 : rng());
                const Bytes code = {0x00, 0x00, 0x01, value, static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                b.insert(b.begin() + static_cast<long>(at), code.begin(), code.end());
            }
        } else {
            // Pieces of the stream in a shuffled order.
            Bytes shuffled(b.begin(), b.begin() + 64);
            // The first 64 bytes stay in front, so the spliced copy still begins as the original
            // does.
            for (int i = 0; i < 40; ++i) {
                // A piece is at most 4095 bytes long and starts before size - 4096, so it ends
                // inside the stream. This needs a stream of more than 4096 bytes.
                const size_t at = rng() % (b.size() - 4096);
                shuffled.insert(shuffled.end(), b.begin() + static_cast<long>(at),
                                b.begin() + static_cast<long>(at + rng() % 4096));
            }
            b = shuffled;
        }
        const std::string path = streams::temp_dir() + "/" + GetParam().name + "_damaged" + std::to_string(variant);
        streams::write_file(path, b);
        SCOPED_TRACE("variant " + std::to_string(variant));
        // The row follows the kind of damage: truncated copies run with settings[0], overwritten
        // ones with settings[1], and so on, six variants for each pair.
        const Settings& s = settings[variant % 4];
        const Outcome bulk = run_job(path, s, false);
        const Outcome literal = run_job(path, s, true);
        expect_same(bulk, literal);
        ASSERT_FALSE(bulk.events.empty());
        EXPECT_EQ(bulk.events.back(), "pelmark.pulldown_timer_off");
        // The output may exceed the damaged input by one byte at most: a copy truncated to 0 bytes
        // may leave at most 1.
        EXPECT_LE(bulk.output.size(), b.size() + 1);
    }
}

// The last argument turns the case name into the test name's suffix, so the names must be unique
// and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, WholeJob,
                         ::testing::Values(StreamCase{"film", streams::film_23976},
                                           StreamCase{"interlaced", streams::interlaced_2997},
                                           StreamCase{"wide", streams::wide_25},
                                           StreamCase{"mpeg1", streams::mpeg1_25},
                                           StreamCase{"user_data", streams::film_with_user_data}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
