// Replays every kept fuzz input (fuzz/regressions) and the hand-built seeds (fuzz/seeds) through
// the normal build: each must pass the same checks as in the fuzz target.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz_case.h"
#include "test_streams.h"

namespace {

std::vector<std::filesystem::path> inputs_in(const char* dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
            entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryKeptInputAndSeedPassesTheJobChecks) {
    fuzzjob::JobRunner runner(teststreams::temp_dir());
    for (const char* dir : {FUZZ_REGRESSIONS_DIR, FUZZ_SEEDS_DIR}) {
        auto files = inputs_in(dir);
        EXPECT_FALSE(files.empty()) << "no inputs in " << dir;
        for (const auto& file : files) {
            SCOPED_TRACE(file.filename().string());
            auto bytes = teststreams::read_file(file.string());
            EXPECT_EQ(fuzzjob::run_and_judge(runner, fuzzjob::decode(bytes)), "");
        }
    }
}

}  // namespace
