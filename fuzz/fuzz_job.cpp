// Coverage-guided fuzz target: one whole editor job per input, judged by the oracle.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "fuzz_case.h"

namespace {

fuzzjob::JobRunner& runner() {
    static std::unique_ptr<fuzzjob::JobRunner> r = [] {
        const char* dir = std::getenv("FUZZ_JOB_DIR");
        return std::make_unique<fuzzjob::JobRunner>(dir && *dir ? dir : "/dev/shm");
    }();
    return *r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzjob::FuzzCase c = fuzzjob::decode({data, size});
    // The bit-by-bit reference is slow; every sixteenth input (chosen by its bytes, so a run
    // repeats) is also run through it.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    std::string problem = fuzzjob::run_and_judge(runner(), c, hash % 16 == 0);
    if (!problem.empty()) {
        std::fprintf(stderr, "editor job broke the invariant: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
