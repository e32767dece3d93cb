// The 32-bit build's start-code search under Wine: every way it offers (AVX2 and AVX-512 too, chosen
// at run time on a processor that has them) finds what a plain byte-by-byte look finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mpeg2/start_code_scan.h"

namespace mpeg2 {
void PrintTo(ScanVariant v, std::ostream* os) { *os << scan_variant_name(v); }
}  // namespace mpeg2

namespace {

using namespace mpeg2;
using Bytes = std::vector<unsigned char>;

// The first 0x01 of a 00 00 01 in b, with `zeros` zero bytes counted before it.
size_t plain_look(const Bytes& b, int zeros) {
    for (size_t i = 0; i < b.size(); ++i) {
        const bool zero1 = i >= 1 ? b[i - 1] == 0 : zeros >= 1;
        const bool zero2 = i >= 2 ? b[i - 2] == 0 : i == 1 ? zeros >= 1 : zeros >= 2;
        if (b[i] == 0x01 && zero1 && zero2) return i;
    }
    return b.size();
}

class Variant : public ::testing::TestWithParam<ScanVariant> {
protected:
    void TearDown() override { select_scan_variant(scan_variants().back()); }
};

TEST_P(Variant, FindsWhatAPlainLookFinds) {
    ASSERT_TRUE(select_scan_variant(GetParam()));
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> percent(0, 99), any(0, 255);
    for (int round = 0; round < 3000; ++round) {
        Bytes b(static_cast<size_t>(rng() % 300));
        const int zero_percent = static_cast<int>(rng() % 60);
        for (auto& x : b) {
            const int p = percent(rng);
            x = p < zero_percent ? 0x00 : p < zero_percent + 3 ? 0x01 : static_cast<unsigned char>(any(rng));
        }
        const int zeros = static_cast<int>(rng() % 3);
        ASSERT_EQ(find_prefix_end(b.data(), b.size(), zeros), plain_look(b, zeros)) << round;
    }
}

INSTANTIATE_TEST_SUITE_P(All, Variant, ::testing::ValuesIn(scan_variants()),
                         [](const auto& info) { return std::string(scan_variant_name(info.param)); });

TEST(ScanVariants, TheProcessorsWidestIsTheDefault) {
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 on this processor";
    EXPECT_EQ(scan_variants().back(), __builtin_cpu_supports("avx512bw") ? ScanVariant::avx512 : ScanVariant::avx2);
}

}  // namespace
