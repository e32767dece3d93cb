// DX_SARDISPLAY at the edges of 32-bit numbers, through darvion32: no crash, and the published
// ratio is what the truncating reduction gives when worked without overflow.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

#include "hostemu.h"

namespace {

using hostemu::Arg;

// The reduction worked in 128 bits, where no remainder or quotient of 32-bit operands overflows.
std::string exact_reduction(int32_t a, int32_t b) {
    __int128 x = a, y = b;
    while (y != 0) {
        __int128 r = x % y;
        x = y;
        y = r;
    }
    if (x == 0) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%lld : %lld", static_cast<long long>(a / x), static_cast<long long>(b / x));
    return text;
}

TEST(SarDisplay, ExtremeOperandsGiveTheExactReduction) {
    std::string error;
    auto plugin = hostemu::Plugin::load(DARVION32_PATH, error);
    ASSERT_TRUE(plugin) << error;
    const int32_t cases[][2] = {
        {INT_MIN, -1}, {-1, INT_MIN}, {INT_MIN, INT_MIN}, {INT_MIN, 0},  {0, INT_MIN},  {INT_MAX, INT_MIN},
        {INT_MIN, INT_MAX}, {INT_MIN, 1}, {INT_MIN, 2},     {INT_MIN, -2}, {-2, INT_MIN}, {INT_MAX, -1},
        {-1, -1},           {INT_MAX, INT_MAX}, {0, 0},     {-4, 6},       {12, -8},
    };
    ASSERT_EQ(exact_reduction(INT_MIN, -1), "2147483648 : 1");  // the arithmetic itself
    ASSERT_EQ(exact_reduction(-4, 6), "-2 : 3");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c[0]) + ", " + std::to_string(c[1]));
        const std::string expected = exact_reduction(c[0], c[1]);
        EXPECT_EQ(plugin->call("DX_SARDISPLAY", {Arg(c[0]), Arg(c[1])}), expected.empty() ? 1 : 0);
        EXPECT_EQ(hostemu::Host::instance().variable("velmor.dx_sardisplay"), expected);
    }
}

}  // namespace
