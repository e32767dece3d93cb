// Fuzz target: the frame-rate text of SETPULLDOWN must read as the C library's text-to-double
// conversion reads it in the "C" locale; at least, both must give the same frame-rate code.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "pulldown/job_record.h"
#include "stream_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte below
    errno = 0;
    const double expected = strtod_l(text.c_str(), nullptr, c_locale);
    const bool out_of_range = errno == ERANGE;
    const double got = pulldown::text_to_double(text.c_str());

    oracle::JobSettings s;
    s.frame_rate = text.c_str();
    const int expected_code = oracle::interpret(s).frame_rate_code;
    const int got_code = got == 29.97 ? 4 : got == 25 ? 3 : got == 23.976 ? 1 : 0;
    const bool same_value = got == expected || (std::isnan(got) && std::isnan(expected));
    if (expected_code != got_code || (!out_of_range && !same_value)) {
        std::fprintf(stderr, "text \"%s\" reads as %.17g, the C library reads %.17g\n", text.c_str(), got, expected);
        std::abort();
    }
    return 0;
}
