// FUZZ_SCAN=portable|sse2|avx2|avx512 chooses the editor's start-code search for this run (the best the
// processor has when unset), before the first input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpeg2/start_code_scan.h"

// libFuzzer calls this once, after every static initialiser and before the first input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* wanted = std::getenv("FUZZ_SCAN");
    if (!wanted || !*wanted || std::strcmp(wanted, "auto") == 0) return 0;
    for (mpeg2::ScanVariant v : mpeg2::scan_variants())
        if (std::strcmp(wanted, mpeg2::scan_variant_name(v)) == 0 && mpeg2::select_scan_variant(v)) return 0;
    std::fprintf(stderr, "FUZZ_SCAN=%s: this build or processor has no such start-code search\n", wanted);
    std::exit(2);
}
