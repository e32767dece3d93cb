// Fuzz target: the RIFF/AVI reader of our AVIFile, on any bytes as a file.
#include <cstdio>
#include <cstdlib>

#include "avi_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Opening by name costs more than the reading; every eighth input (chosen by its bytes, so a run
    // repeats) is also opened so.
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    const std::string problem = avicheck::read_and_judge({data, size}, hash % 8 == 0);
    if (!problem.empty()) {
        std::fprintf(stderr, "AVI reader broke the invariant: %s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
