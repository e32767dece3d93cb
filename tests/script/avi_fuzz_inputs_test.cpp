// Replays the inputs kept from fuzzing the RIFF/AVI reader (fuzz/avi-regressions) and its hand-built
// seeds (fuzz/avi-seeds) through the reader as built here: each must pass the fuzz target's checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "avi_check.h"

namespace {

std::vector<std::filesystem::path> inputs_in(const char* dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(AviFuzzInputs, EveryKeptInputAndSeedPassesTheReaderChecks) {
    for (const char* dir : {AVI_REGRESSIONS_DIR, AVI_SEEDS_DIR}) {
        const auto files = inputs_in(dir);
        EXPECT_FALSE(files.empty()) << "no inputs in " << dir;
        for (const auto& file : files) {
            SCOPED_TRACE(file.filename().string());
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            EXPECT_EQ(avicheck::read_and_judge(bytes, true), "");
        }
    }
}

}  // namespace
