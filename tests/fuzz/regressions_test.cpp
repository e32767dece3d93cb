// Replays every kept fuzz input (fuzz/regressions) through the normal build: each must now pass
// the same checks as in the fuzz target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz_case.h"
#include "test_streams.h"

namespace {

std::vector<std::filesystem::path> kept_inputs() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(FUZZ_REGRESSIONS_DIR))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryKeptInputPassesTheJobChecks) {
    fuzzjob::JobRunner runner(teststreams::temp_dir());
    auto files = kept_inputs();
    ASSERT_FALSE(files.empty()) << "no kept inputs in " << FUZZ_REGRESSIONS_DIR;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        auto bytes = teststreams::read_file(file.string());
        EXPECT_EQ(fuzzjob::run_and_judge(runner, fuzzjob::decode(bytes)), "");
    }
}

}  // namespace
