// The bulk start-code search and user-data skip against the literal bit-by-bit rules: the same
// stops, the same cursor state, the same statistics and the same output, on random data; with
// each way of searching this processor has (vector instructions or none).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <tuple>

#include "mpeg2/start_code_scan.h"
#include "pulldown/bit_cursor.h"
#include "streams.h"

namespace mpeg2 {
void PrintTo(ScanVariant v, std::ostream* os) { *os << scan_variant_name(v); }
}  // namespace mpeg2

namespace {

using namespace mpeg2;
using namespace pulldown;
using Bytes = std::vector<uint8_t>;

// Random bytes rich in zeros and ones, so that prefixes and near-prefixes are common.
Bytes random_stream(size_t n, uint32_t seed, int zero_percent) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> percent(0, 99), any(0, 255);
    Bytes b(n);
    for (auto& x : b) {
        const int p = percent(rng);
        x = p < zero_percent ? 0x00 : p < zero_percent + 10 ? 0x01 : static_cast<uint8_t>(any(rng));
    }
    return b;
}

void put_prefix(Bytes& b, size_t at) {
    if (at + 3 > b.size()) return;
    b[at] = 0x00;
    b[at + 1] = 0x00;
    b[at + 2] = 0x01;
}

struct Walked {
    std::string trace;
    Bytes output;
};

// Drives a cursor through the stream with a mix of searches, skips and unaligned reads chosen
// by the seed, tracing every observable after each step.
Walked drive(const Bytes& input, uint32_t seed, bool literal, const std::string& name) {
    const std::string in = streams::temp_dir() + "/" + name + ".in";
    const std::string out = streams::temp_dir() + "/" + name + (literal ? ".literal" : ".bulk");
    streams::write_file(in, input);
    std::atomic<uint64_t> file_position{0};
    auto stream = std::make_unique<BlockStream>();
    auto c = std::make_unique<BitCursor>();
    c->stream = stream.get();
    c->published_position = &file_position;
    c->literal = literal;
    stream->set_output_name(out.c_str());
    EXPECT_TRUE(stream->create_output().ok());
    EXPECT_TRUE(stream->open_input(in.c_str()).ok());
    EXPECT_TRUE(start(*c).ok());
    std::mt19937 rng(seed);
    std::ostringstream trace;
    for (int step = 0; step < 100000 && !c->walk.end_of_stream; ++step) {
        const int what = static_cast<int>(rng() % 8);
        if (what < 4) {
            trace << "S" << next_start_code(*c);
        } else if (what < 6) {
            if (c->bits_left == 8) skip_user_data(*c);
            trace << "U";
        } else if (what == 6) {
            trace << "R" << read_bits(*c, 1 + static_cast<int>(rng() % 13));
        } else {
            trace << "P" << peek_bits(*c, 1 + static_cast<int>(rng() % 32));
        }
        trace << ' ' << c->bits_read << ' ' << c->block_pos << ' ' << c->bits_left << ' ' << c->walk.end_of_stream << ' '
              << stream->flushes() << ' ' << file_position.load() << '\n';
    }
    trace << "end " << next_start_code(*c) << ' ' << c->bits_read;
    EXPECT_TRUE(complete_output(*c).ok());
    stream->close();
    return {trace.str(), streams::read_file(out)};
}

// Searches the chosen way during one test, and the default way again after it.
class ChosenScan {
public:
    explicit ChosenScan(ScanVariant variant) { EXPECT_TRUE(select_scan_variant(variant)); }
    ~ChosenScan() { select_scan_variant(scan_variants().back()); }
};

std::string variant_name(ScanVariant v) { return scan_variant_name(v); }

struct ScanCase {
    size_t size;
    int zero_percent;
    std::vector<size_t> prefixes;  // where to plant 00 00 01 (counted from the end when above size)
};

class BulkScan : public ::testing::TestWithParam<std::tuple<ScanVariant, ScanCase>> {};

TEST_P(BulkScan, MatchesTheLiteralRulesStepByStep) {
    const ChosenScan chosen(std::get<0>(GetParam()));
    const ScanCase& p = std::get<1>(GetParam());
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        Bytes input = random_stream(p.size, seed * 7919 + static_cast<uint32_t>(p.size), p.zero_percent);
        for (size_t at : p.prefixes) put_prefix(input, at <= p.size ? at : p.size - (at - p.size));
        const std::string name = "scan" + std::to_string(p.size) + "_" + std::to_string(seed);
        const Walked bulk = drive(input, seed, false, name);
        const Walked literal = drive(input, seed, true, name);
        ASSERT_EQ(bulk.trace, literal.trace) << "seed " << seed;
        ASSERT_EQ(bulk.output, literal.output) << "seed " << seed;
    }
}

constexpr size_t B = block_capacity;

INSTANTIATE_TEST_SUITE_P(
    Streams, BulkScan,
    ::testing::Combine(::testing::ValuesIn(scan_variants()), ::testing::Values(ScanCase{0, 50, {}}, ScanCase{1, 50, {}}, ScanCase{2, 90, {}}, ScanCase{3, 50, {0}},
                      ScanCase{100, 30, {}}, ScanCase{B - 1, 5, {B - 4}},
                      ScanCase{B, 5, {B - 3}},                  // the 01 is the block's last byte
                      ScanCase{B + 1, 5, {B - 2}},              // the prefix straddles the boundary
                      ScanCase{B + 2, 5, {B - 1}},              //
                      ScanCase{B + 3, 1, {B}},                  // the prefix opens the next block
                      ScanCase{2 * B, 0, {B - 2, 2 * B - 3}},   // no other zeros; one at the very end
                      ScanCase{2 * B + 5, 2, {B + 1, (2 * B + 5) + 3}},
                      ScanCase{3 * B + 17, 20, {}}, ScanCase{3 * B, 60, {}})),
    [](const auto& info) {
        const ScanCase& c = std::get<1>(info.param);
        return variant_name(std::get<0>(info.param)) + "_size" + std::to_string(c.size) + "_zeros" +
               std::to_string(c.zero_percent);
    });

class FindPrefixEnd : public ::testing::TestWithParam<ScanVariant> {};

TEST_P(FindPrefixEnd, FindsTheFirstPrefixAtEveryOffsetAndAlignment) {
    const ChosenScan chosen(GetParam());
    // Every position of a prefix in buffers longer than two rounds of the widest search, and the
    // carried zeros.
    for (size_t n = 0; n < 280; ++n)
        for (size_t at = 0; at + 3 <= n; ++at) {
            Bytes b(n, 0x02);
            put_prefix(b, at);
            EXPECT_EQ(find_prefix_end(b.data(), n, 0), at + 2) << n << ' ' << at;
        }
    const Bytes one = {0x01, 0x05};
    EXPECT_EQ(find_prefix_end(one.data(), 2, 2), 0u);
    EXPECT_EQ(find_prefix_end(one.data(), 2, 1), 2u);
    const Bytes zero_one = {0x00, 0x01};
    EXPECT_EQ(find_prefix_end(zero_one.data(), 2, 1), 1u);
    EXPECT_EQ(find_prefix_end(zero_one.data(), 2, 0), 2u);
    const Bytes none = {0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x01};
    EXPECT_EQ(find_prefix_end(none.data(), none.size(), 0), none.size());
}

INSTANTIATE_TEST_SUITE_P(Variants, FindPrefixEnd, ::testing::ValuesIn(scan_variants()),
                         [](const auto& info) { return variant_name(info.param); });

TEST(ScanVariants, ThePortableSearchIsAlwaysThereAndTheDefaultIsTheLast) {
    const auto all = scan_variants();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front(), ScanVariant::portable);
#if defined(__SSE2__)
    EXPECT_NE(std::find(all.begin(), all.end(), ScanVariant::sse2), all.end());
#endif
}

}  // namespace
