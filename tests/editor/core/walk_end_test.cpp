// How the walk of a stream ends, seen where it ends: walk_stream returns it, with the failure's
// error kept in the cursor, and the job's reports follow from it.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pulldown/job_record.h"
#include "pulldown/walker.h"
#include "streams.h"

namespace {

using namespace pulldown;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> reports;
void record_variable(const char* name, const char* value) {
    if (std::string(name) == "pelmark.report") reports.push_back(value);
}
void record_trigger(const char*, const char*) {}
const HostOutput recorder = {record_variable, record_trigger};

// An MPEG-2 sequence header with its extension, then a picture with its coding extension and one
// slice: the smallest stream the walk reads through.
const Bytes sequence = {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0x18,
                        0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00};
const Bytes picture = {0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,
                       0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80,
                       0x00, 0x00, 0x01, 0x01, 0x22, 0x33};
const Bytes end_code = {0x00, 0x00, 0x01, 0xB7};

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct EndCase {
    const char* name;
    Bytes stream;
    bool cancel;  // cancel_requested before the walk
    bool stop;    // stop_requested once the first block is read
    WalkEnd end;
    Error failure;             // the cursor's error
    double frames;             // picture coding extensions counted
    std::vector<std::string> reports;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class WalkEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(WalkEnds, AsTheWalkReturnsIt) {
    const EndCase& c = GetParam();
    const std::string in = streams::temp_dir() + "/walk_end_" + c.name + ".m2v";
    const std::string out = in + ".out";
    streams::write_file(in, c.stream);
    auto job = std::make_unique<PulldownJob>();
    job->host = &recorder;
    configure_job(*job, in.c_str(), out.c_str(), "29.97", 0, 0, 0, 0, 0);
    job->cursor.walk.cancel_requested.store(c.cancel ? 1 : 0);
    job->stream.set_output_name(out.c_str());
    ASSERT_TRUE(job->stream.create_output().ok());
    ASSERT_TRUE(job->stream.open_input(in.c_str()).ok());
    ASSERT_TRUE(start(job->cursor).ok());
    if (c.stop) job->cursor.walk.stop_requested.store(1);
    reports.clear();

    EXPECT_EQ(walk_stream(*job), c.end);
    EXPECT_EQ(job->cursor.walk.failure, c.failure);
    EXPECT_EQ(job->progress.frames_done.load(), c.frames);
    EXPECT_EQ(reports, c.reports);
    job->stream.close();
}

const Bytes long_tail(2 * 32768, 0xFF);  // no start code: the search runs into the next block

INSTANTIATE_TEST_SUITE_P(
    Cases, WalkEnds,
    ::testing::Values(
        EndCase{"end_code", join({sequence, picture, end_code}), false, false, WalkEnd::finished, Error::none, 1,
                {"Start process..."}},
        EndCase{"no_end_code", join({sequence, picture}), false, false, WalkEnd::finished, Error::none, 1,
                {"Start process..."}},
        // Only the end code that ends the input ends the walk: after any other it goes on.
        EndCase{"second_sequence_after_the_end_code", join({sequence, picture, end_code, sequence, picture, end_code}),
                false, false, WalkEnd::finished, Error::none, 2, {"Start process..."}},
        EndCase{"junk_after_the_end_code", join({sequence, picture, end_code, Bytes{0x01, 0x02, 0x00}}), false, false,
                WalkEnd::finished, Error::none, 1, {"Start process..."}},
        EndCase{"end_code_after_the_end_code", join({sequence, picture, end_code, end_code}), false, false,
                WalkEnd::finished, Error::none, 1, {"Start process..."}},
        // A picture header, then a prefix that ends the file: no start code value follows it, so
        // no coding extension is read from the zeros past the end, and no second picture counted.
        EndCase{"prefix_at_the_end",
                join({sequence, picture, Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x4F, 0xFF, 0xF8, 0x00, 0x00, 0x01}}),
                false, false, WalkEnd::finished, Error::none, 1, {"Start process..."}},
        EndCase{"prefix_after_a_picture", join({sequence, picture, Bytes{0x00, 0x00, 0x01}}), false, false,
                WalkEnd::finished, Error::none, 1, {"Start process..."}},
        EndCase{"no_start_code", Bytes(100, 0xFF), false, false, WalkEnd::finished, Error::none, 0, {}},
        EndCase{"program_stream", join({Bytes{0x00, 0x00, 0x01, 0xBA, 0x44}, sequence}), false, false,
                WalkEnd::not_mpeg, Error::none, 0, {}},
        // A cancel is seen from the job's first byte: at the first prefix, or at the end of each
        // block of a long search for it.
        EndCase{"cancelled", join({sequence, picture, end_code}), true, false, WalkEnd::cancelled, Error::none, 0, {}},
        EndCase{"cancelled_in_leading_zeros", join({Bytes(3 * 32768, 0x00), sequence, picture}), true, false,
                WalkEnd::cancelled, Error::none, 0, {}},
        EndCase{"stopped_at_the_next_block", join({sequence, picture, long_tail}), false, true, WalkEnd::failed,
                Error::library_unloaded, 1, {"Start process..."}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
