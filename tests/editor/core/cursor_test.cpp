// The bit cursor and the stream buffer, on real files.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pulldown/bit_cursor.h"
#include "streams.h"

namespace {

using namespace pulldown;
using Bytes = std::vector<uint8_t>;

// A block stream with its cursor, the published read position and the stop flag.
struct Cursor {
    std::atomic<uint64_t> file_position{0};
    std::atomic<int32_t> stop{0};
    BlockStream stream{&stop};
    BitCursor c{&stream, &file_position};
};

// A cursor opened on a file holding the given bytes; its output goes to a file beside it.
struct Opened {
    std::unique_ptr<Cursor> own = std::make_unique<Cursor>();
    BitCursor* c = &own->c;
    std::string in, out;

    explicit Opened(const Bytes& bytes, bool literal = false) {
        static int serial = 0;
        const std::string base = streams::temp_dir() + "/cursor" + std::to_string(++serial);
        in = base + ".in";
        out = base + ".out";
        streams::write_file(in, bytes);
        c->literal = literal;
        own->stream.set_output_name(out.c_str());
        EXPECT_TRUE(own->stream.create_output().ok());
        EXPECT_TRUE(own->stream.open_input(in.c_str()).ok());
        EXPECT_TRUE(start(*c).ok());
    }
    void skip_bytes(int n) {
        for (int i = 0; i < n; ++i) read_bits(*c, 8);
    }
    uint64_t file_position() const { return own->file_position.load(); }
    double blocks_written() const { return own->stream.flushes(); }
    Bytes finish() {
        EXPECT_TRUE(complete_output(*c).ok());
        own->stream.close();
        return streams::read_file(out);
    }
};

Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

TEST(Cursor, ReadsEachByteFromItsMostSignificantBitAndStopsAtTheEnd) {
    Opened f({0xA5, 0x3C});
    std::vector<uint32_t> bits;
    for (int i = 0; i < 8; ++i) bits.push_back(read_bit(*f.c));
    EXPECT_EQ(bits, (std::vector<uint32_t>{1, 0, 1, 0, 0, 1, 0, 1}));
    EXPECT_EQ(read_bits(*f.c, 8), 0x3Cu);
    EXPECT_TRUE(f.c->walk.end_of_stream);
    EXPECT_EQ(f.c->bits_left, 8);
    EXPECT_EQ(f.c->bits_read, 16);
    EXPECT_EQ(read_bit(*f.c), 0u);
    EXPECT_EQ(read_bits(*f.c, 0), 0u);
    EXPECT_EQ(f.c->bits_read, 16);
}

TEST(Cursor, ReadBitsPadsWithZerosWhenTheStreamEndsInside) {
    Opened f({0xFF});
    read_bits(*f.c, 4);
    EXPECT_EQ(read_bits(*f.c, 8), 0xF0u);
    EXPECT_EQ(f.c->bits_read, 8);
}

// Peeks from the last byte of a full block (0x12), with a given number of bytes after the block.
struct PeekCase {
    size_t bytes_after;
    int skip_bits;  // bits of the last byte already read
    int n;
    uint32_t expected;
};

class PeekAcrossBlock : public ::testing::TestWithParam<PeekCase> {};

TEST_P(PeekAcrossBlock, SeesAtMostFourBytesAheadAndGivesZeroWhenShort) {
    const PeekCase p = GetParam();
    Bytes bytes(block_capacity, 0x00);
    bytes[block_capacity - 1] = 0x12;
    const Bytes after = {0x34, 0x56, 0x78, 0x9A, 0xBC};
    bytes.insert(bytes.end(), after.begin(), after.begin() + static_cast<long>(p.bytes_after));
    Opened f(bytes);
    f.skip_bytes(block_capacity - 1);
    read_bits(*f.c, p.skip_bits);
    const double bits_before = f.c->bits_read;
    EXPECT_EQ(peek_bits(*f.c, p.n), p.expected);
    EXPECT_EQ(f.c->bits_read, bits_before);
    EXPECT_EQ(f.c->block_pos, block_capacity - 1);
    // A peek that runs out of bits gives 0 at once and leaves file_position as it was.
    EXPECT_EQ(f.file_position(), p.expected != 0 ? static_cast<uint64_t>(block_capacity) : 0u);
    // The look-ahead was given back: reading on delivers the same bits.
    if (p.expected != 0) {
        EXPECT_EQ(read_bits(*f.c, p.n), p.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeekAcrossBlock,
                         ::testing::Values(PeekCase{0, 0, 8, 0x12},          // the byte itself, nothing after
                                           PeekCase{0, 0, 24, 0},            // needs bytes that are not there
                                           PeekCase{3, 0, 24, 0},            // fewer than 4 after: 0 at once
                                           PeekCase{4, 0, 8, 0x12},          //
                                           PeekCase{4, 0, 24, 0x123456},     //
                                           PeekCase{4, 0, 32, 0x12345678},   //
                                           PeekCase{5, 0, 32, 0x12345678},   //
                                           PeekCase{4, 4, 12, 0x234},        // from the middle of the byte
                                           PeekCase{4, 4, 32, 0x23456789}));

TEST(Cursor, PeekAtTheEndOfTheLastBlockGivesZeroForMissingBits) {
    Opened f({0x00, 0x00, 0x01});
    EXPECT_EQ(peek_bits(*f.c, 24), 0x000001u);
    EXPECT_EQ(peek_bits(*f.c, 25), 0u);
    EXPECT_EQ(f.file_position(), 3u);
}

TEST(Cursor, FilePositionAfterAPeekIsTheBytesReadSoFar) {
    Opened f(pattern(40000));
    peek_bits(*f.c, 8);
    EXPECT_EQ(f.file_position(), 32768u);
    f.skip_bytes(block_capacity + 10);
    peek_bits(*f.c, 8);
    EXPECT_EQ(f.file_position(), 40000u);
}

TEST(Cursor, WritesAtTheEndOfTheStreamChangeNothing) {
    const Bytes bytes = {0x0F, 0xF0};
    Opened f(bytes);
    f.skip_bytes(2);
    ASSERT_TRUE(f.c->walk.end_of_stream);
    write_bit(*f.c, 1);
    EXPECT_EQ(replace_bits(*f.c, 4, 0xF), 0u);
    EXPECT_EQ(f.c->bits_read, 16);
    EXPECT_EQ(f.finish(), bytes);
}

TEST(Cursor, WriteBitOverwritesTheNextBitAndStays) {
    Opened f({0x00, 0xFF});
    read_bits(*f.c, 3);
    write_bit(*f.c, 1);
    EXPECT_EQ(f.c->bits_left, 5);
    EXPECT_EQ(f.c->bits_read, 3);
    EXPECT_EQ(read_bits(*f.c, 5), 0x10u);
    write_bit(*f.c, 0);
    EXPECT_EQ(read_bits(*f.c, 8), 0x7Fu);
    EXPECT_EQ(f.finish(), (Bytes{0x10, 0x7F}));
}

TEST(Cursor, A25BitFieldIsRewrittenOnBothSidesOfABlockBoundary) {
    Opened f(Bytes(2 * block_capacity, 0x00));
    f.skip_bytes(block_capacity - 2);
    read_bits(*f.c, 3);
    EXPECT_EQ(replace_bits(*f.c, 25, 0x1FFFFFF), 0x1FFFFFFu);
    EXPECT_EQ(f.blocks_written(), 1);  // the first block went out when the cursor left it
    EXPECT_EQ(f.c->bits_read, 8.0 * (block_capacity - 2) + 28);
    while (!f.c->walk.end_of_stream) read_bits(*f.c, 8);
    const Bytes out = f.finish();
    ASSERT_EQ(out.size(), static_cast<size_t>(2 * block_capacity));
    Bytes expected(2 * block_capacity, 0x00);
    expected[block_capacity - 2] = 0x1F;  // 3 bits left alone, then 5 ones
    expected[block_capacity - 1] = 0xFF;
    expected[block_capacity] = 0xFF;
    expected[block_capacity + 1] = 0xF0;  // the last 4 bits of the field
    EXPECT_EQ(out, expected);
}

// Inputs of a given size read to their end; the output and the flush count.
struct FlushCase {
    size_t size;
    double blocks_written_at_end;  // after the closing flush
};

class Flushes : public ::testing::TestWithParam<FlushCase> {};

TEST_P(Flushes, EveryByteReadReachesTheOutputOnce) {
    const Bytes bytes = pattern(GetParam().size);
    Opened f(bytes);
    while (!f.c->walk.end_of_stream) read_bit(*f.c);
    EXPECT_EQ(f.c->bits_read, 8.0 * bytes.size());
    EXPECT_EQ(f.finish(), bytes);
    EXPECT_EQ(f.blocks_written(), GetParam().blocks_written_at_end);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Flushes,
                         ::testing::Values(FlushCase{0, 1}, FlushCase{1, 1}, FlushCase{32767, 1},
                                           FlushCase{32768, 2},  // the next read returns 0 bytes
                                           FlushCase{32769, 2}, FlushCase{65536, 3}));

TEST(Cursor, ClosingWritesOnlyWholeBytesThatWerePassed) {
    const Bytes input = pattern(100);
    Opened f(input);
    f.skip_bytes(10);
    read_bits(*f.c, 5);
    EXPECT_EQ(f.finish(), Bytes(input.begin(), input.begin() + 10));
}

// The closing step completes a sequence end code only when the input file ends with one.
struct EndCodeCase {
    Bytes input;
    Bytes output;
};

class EndCode : public ::testing::TestWithParam<EndCodeCase> {};

TEST_P(EndCode, IsCompletedFromTheInputsLastFourBytes) {
    Opened f(GetParam().input);
    // The walk stops after the prefix of the first end code.
    while (next_start_code(*f.c) && peek_bits(*f.c, 8) != 0xB7) {
    }
    EXPECT_EQ(f.finish(), GetParam().output);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndCode,
    ::testing::Values(EndCodeCase{{0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB7},
                                  {0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x01, 0xB7}},
                      EndCodeCase{{0x00, 0x00, 0x01, 0xB7, 0x55, 0x00, 0x00, 0x01, 0xB3},
                                  {0x00, 0x00, 0x01}},
                      EndCodeCase{{0x00, 0x00, 0x01, 0xB7, 0x55, 0x00, 0x00, 0x01, 0xB7},
                                  {0x00, 0x00, 0x01, 0xB7}},
                      EndCodeCase{{0x00, 0x01, 0xB7}, {0x00, 0x01, 0xB7}}));  // shorter than 4: nothing added

TEST(Cursor, APrefixEndingWithTheLastByteIsFound) {
    Opened f({0x55, 0x00, 0x00, 0x01});
    EXPECT_TRUE(next_start_code(*f.c));
    EXPECT_TRUE(f.c->walk.end_of_stream);
    EXPECT_EQ(f.c->bits_read, 32);
    EXPECT_FALSE(next_start_code(*f.c));
}

TEST(Cursor, TheSearchAlignsToAByteAndCountsEverySkippedBit) {
    Opened f({0xFF, 0x00, 0x00, 0x00, 0x01, 0xB3});
    read_bits(*f.c, 3);
    EXPECT_TRUE(next_start_code(*f.c));
    EXPECT_EQ(f.c->bits_read, 40);
    EXPECT_EQ(peek_bits(*f.c, 8), 0xB3u);
}

// A pipe cannot move back after a look-ahead: the bytes the peek took are kept and read again as the
// next block's first, and the stream reads on as a file does.
TEST(Cursor, ALookAheadOnAPipeReadsOnAsAFileDoes) {
    const std::string fifo = streams::temp_dir() + "/cursor.fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const Bytes bytes = pattern(block_capacity + 10);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    });
    auto own = std::make_unique<Cursor>();
    BitCursor& c = own->c;
    ASSERT_TRUE(own->stream.open_input(fifo.c_str()).ok());
    ASSERT_TRUE(start(c).ok());
    writer.join();
    for (int i = 0; i < block_capacity - 1; ++i) read_bits(c, 8);
    EXPECT_EQ(peek_bits(c, 4), static_cast<uint32_t>(bytes[block_capacity - 1] >> 4));
    // Past the full block, twice: the same bytes each time.
    const uint32_t across = static_cast<uint32_t>(bytes[block_capacity - 1]) << 8 | bytes[block_capacity];
    EXPECT_EQ(peek_bits(c, 16), across);
    EXPECT_EQ(peek_bits(c, 16), across);
    EXPECT_EQ(c.walk.failure, Error::none);
    for (int i = block_capacity - 1; i < block_capacity + 10; ++i) EXPECT_EQ(read_bits(c, 8), bytes[i]) << i;
    EXPECT_TRUE(c.walk.end_of_stream);
    EXPECT_EQ(c.walk.failure, Error::none);
}

TEST(Cursor, AMissingInputOrAnUncreatableOutputStopsWithItsText) {
    auto own = std::make_unique<Cursor>();
    const Status opened = own->stream.open_input((streams::temp_dir() + "/missing").c_str());
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error, Error::cannot_open_input);
    const std::string path = streams::temp_dir() + "/no/such/folder/out.m2v";
    own->stream.set_output_name(path.c_str());
    const Status created = own->stream.create_output();
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error, Error::cannot_create_output);
}

TEST(Cursor, AFailedWriteStopsWithItsText) {
    Opened f(pattern(40000));
    f.own->stream.set_output_name("/dev/full");
    ASSERT_TRUE(f.own->stream.create_output().ok());
    f.skip_bytes(block_capacity);
    EXPECT_EQ(f.c->walk.failure, Error::cannot_write);
}

TEST(Cursor, AStopRequestEndsTheWalkBeforeTheNextBlock) {
    Opened f(pattern(3 * block_capacity));
    f.skip_bytes(100);
    f.own->stop.store(1);
    // The pattern holds no prefix: the search runs on to the next block.
    EXPECT_FALSE(next_start_code(*f.c));
    EXPECT_EQ(f.c->walk.failure, Error::library_unloaded);
    EXPECT_EQ(f.blocks_written(), 0);
}

// With the cancel request set, the stream ends for the cursor as it leaves its block, however it
// reads on (a search, user data, a header's long loop of reads), and a search stops at the prefix
// it finds: megabytes without a start code cannot hold a cancel off.
enum class Reading { search, user_data, reads };
struct CancelCase {
    const char* name;
    Reading reading;
    size_t prefix_at;  // where a prefix lies, or 0 for none
    size_t stop;       // the byte the cursor stands at afterwards
    bool cancelled;
};

class ReadingUnderCancel : public ::testing::TestWithParam<std::tuple<CancelCase, bool>> {};

TEST_P(ReadingUnderCancel, StopsAtThePrefixOrTheBlockEnd) {
    const auto& [c, literal] = GetParam();
    Bytes bytes = pattern(3 * 1024 * 1024);  // no two zero bytes in a row: no prefix
    if (c.prefix_at) bytes[c.prefix_at] = bytes[c.prefix_at + 1] = 0, bytes[c.prefix_at + 2] = 1;
    Opened f(bytes, literal);
    f.skip_bytes(100);
    f.c->walk.cancel_requested.store(1);
    if (c.reading == Reading::search) {
        EXPECT_FALSE(next_start_code(*f.c));
    }
    if (c.reading == Reading::user_data) skip_user_data(*f.c);
    if (c.reading == Reading::reads)
        for (int i = 0; i < 100000; ++i) read_bits(*f.c, 9);
    EXPECT_EQ(f.c->walk.cancelled, c.cancelled);
    EXPECT_EQ(f.c->walk.end_of_stream, c.stop % block_capacity == 0);
    EXPECT_EQ(f.c->bits_read, 8.0 * c.stop);
    EXPECT_EQ(f.c->walk.failure, Error::none);
    // The output is the stream up to there.
    EXPECT_EQ(f.finish(), Bytes(bytes.begin(), bytes.begin() + static_cast<long>(c.stop)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadingUnderCancel,
    ::testing::Combine(::testing::Values(CancelCase{"search", Reading::search, 0, block_capacity, true},
                                         CancelCase{"search_to_a_prefix", Reading::search, 1000, 1003, true},
                                         CancelCase{"user_data", Reading::user_data, 0, block_capacity, true},
                                         CancelCase{"user_data_to_a_prefix", Reading::user_data, 1000, 1000, false},
                                         CancelCase{"reads", Reading::reads, 0, block_capacity, true}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_literal" : "_bulk");
    });

// Whether a byte follows the one at the cursor, most of all at the end of a full block, where only
// the file can tell; the cursor does not move.
TEST(Cursor, ByteFollowsLooksPastAFullBlockWithoutMoving) {
    for (size_t after : {0, 1, 3, 4}) {
        SCOPED_TRACE("bytes after the block: " + std::to_string(after));
        Bytes bytes = pattern(block_capacity + after);
        Opened f(bytes);
        EXPECT_TRUE(byte_follows(*f.c));
        f.skip_bytes(block_capacity - 1);
        EXPECT_EQ(byte_follows(*f.c), after > 0);
        EXPECT_EQ(f.c->block_pos, block_capacity - 1);
        EXPECT_EQ(read_bits(*f.c, 8), bytes[block_capacity - 1]);
        if (after) {
            EXPECT_EQ(read_bits(*f.c, 8), bytes[block_capacity]);
        }
    }
    Opened short_block(pattern(10));
    short_block.skip_bytes(9);
    EXPECT_FALSE(byte_follows(*short_block.c));
}

}  // namespace
