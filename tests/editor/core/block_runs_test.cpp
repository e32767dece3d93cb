// Over 400 lines: one table of run shapes drives every equivalence case, and they share its fixture,
// which the runs searched ahead use too.
// The runs behind the stream buffer against the stream buffer's own I/O (32 KB block reads, 4-byte
// look-aheads moved back at once, one write per passed block), driven side by side through the
// same walk: the same bytes per block, the same look-aheads, the same failures, the same output.
//
// On Linux the failures come from this program's own read() and write(), which the file calls
// reach: they fail every call on the marked file whose range reaches a given offset, as a bad
// sector or a full disk would, except the 4-byte reads of a look-ahead.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "files.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "pulldown/block_runs.h"
#include "pulldown/scanned_runs.h"

#ifdef _WIN32
#include <process.h>
#else
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {
std::atomic<bool> armed{false};
char failing_input[PATH_MAX];
char failing_output[PATH_MAX];
std::atomic<long long> read_fails_from{-1};
std::atomic<long long> write_fails_from{-1};

bool names(int fd, const char* path) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strcmp(target, path) == 0;
}
}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t n) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (armed.load() && n > 4 && read_fails_from.load() >= 0 && names(fd, failing_input) &&
        lseek(fd, 0, SEEK_CUR) + static_cast<long long>(n) > read_fails_from.load()) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, n);
}

// The runs read and searched ahead read at offsets.
extern "C" ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const Pread real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, "pread"));
    if (armed.load() && n > 4 && read_fails_from.load() >= 0 && names(fd, failing_input) &&
        offset + static_cast<long long>(n) > read_fails_from.load()) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, n, offset);
}

extern "C" ssize_t write(int fd, const void* buffer, size_t n) {
    using Write = ssize_t (*)(int, const void*, size_t);
    static const Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (armed.load() && write_fails_from.load() >= 0 && names(fd, failing_output) &&
        lseek(fd, 0, SEEK_CUR) + static_cast<long long>(n) > write_fails_from.load()) {
        errno = ENOSPC;
        return -1;
    }
    return real(fd, buffer, n);
}
#endif

namespace {

#ifdef _WIN32
int process_id() { return _getpid(); }
#else
int process_id() { return getpid(); }
#endif

using pulldown::BlockRuns;
constexpr uint32_t block = BlockRuns::block_bytes;

// Names of this process alone: the tests run in several processes at once.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "block_runs_" + std::to_string(process_id()) + "_" + name;
}

// Random bytes, with runs of zeros so that the look-aheads meet all kinds of bytes.
std::string made_input(const std::string& name, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = random() % 5 == 0 ? 0 : static_cast<char>(random());
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The stream buffer's own I/O, as the model gives it.
struct ModelIo {
    platform::File input, output;
    unsigned char block_bytes[block] = {};
    uint32_t got = 0;

    bool next_block(unsigned char*& at, uint32_t& n) {
        at = block_bytes;
        const bool ok = input.read(block_bytes, block, got);
        n = got;
        return ok;
    }
    void look_ahead(unsigned char (&bytes)[4], uint32_t& n) {
        uint64_t where;
        n = 0;
        ASSERT_TRUE(input.seek(0, platform::SeekFrom::current, where));
        if (!input.read(bytes, 4, n)) n = 0;
        ASSERT_TRUE(input.seek(-static_cast<int64_t>(n), platform::SeekFrom::current, where));
    }
    bool pass(uint32_t n) { return n == 0 || output.write(block_bytes, n); }
};

struct Config {
    uint32_t run_blocks;
    int32_t runs;
    bool writer;
};

void PrintTo(const Config& c, std::ostream* os) {
    *os << c.run_blocks << " blocks x " << c.runs << (c.writer ? ", writer thread" : ", one thread");
}

// What one walk met, for comparing the two.
struct Walk {
    std::vector<unsigned char> output;
    int64_t failed_read_at = -1;   // block index
    int64_t failed_write_at = -1;  // block index at which a pass or the finish first failed
    bool finished = true;
};

// Walks the input: every block is read, maybe looked past (when full, as the cursor does), gets a
// few bits overwritten, and is passed whole, except that the walk may stop at stop_block and pass
// only a prefix of it (a cancel, a rejection, the end code). Both I/O shapes see the same choices.
template <class Io>
Walk walk(Io& io, uint32_t seed, int64_t stop_block, std::vector<std::array<unsigned char, 4>>& looks,
          std::vector<std::vector<unsigned char>>& blocks) {
    std::mt19937 random(seed);
    Walk w;
    for (int64_t index = 0;; ++index) {
        unsigned char* at = nullptr;
        uint32_t got = 0;
        if (!io.next_block(at, got)) {
            w.failed_read_at = index;
            break;
        }
        blocks.emplace_back(at, at + got);
        if (got == block && random() % 3 == 0) {
            std::array<unsigned char, 4> bytes{};
            uint32_t n = 0;
            unsigned char raw[4] = {};
            io.look_ahead(raw, n);
            std::memcpy(bytes.data(), raw, n);
            bytes[3] = static_cast<unsigned char>(bytes[3] ^ (n << 4));  // the count too
            looks.push_back(bytes);
        }
        for (int k = random() % 4; k > 0 && got > 0; --k) at[random() % got] ^= static_cast<unsigned char>(1u << (random() % 8));
        uint32_t pass = got;
        const bool stop = index == stop_block || got < block;
        if (index == stop_block && got > 0) pass = random() % (got + 1);
        if (!io.pass(pass) && w.failed_write_at < 0) w.failed_write_at = index;
        if (stop) break;
    }
    return w;
}

// The model's walk and the runs' walk of one input must agree.
void expect_same_walk(const std::string& input, const Config& c, uint32_t seed, int64_t stop_block) {
    const std::string model_out = temp_path("model.out"), runs_out = temp_path("runs.out");
    std::vector<std::array<unsigned char, 4>> model_looks, runs_looks;
    std::vector<std::vector<unsigned char>> model_blocks, runs_blocks;

    ModelIo model;
    model.input = platform::File::open_read_shared(input.c_str());
    model.output = platform::File::create_replace(model_out.c_str());
    ASSERT_TRUE(model.input.valid() && model.output.valid());
    Walk expected = walk(model, seed, stop_block, model_looks, model_blocks);
    model.input.close();
    model.output.close();
    expected.output = support::read_file(model_out);

    platform::WriteQueue writer;
    BlockRuns runs(c.run_blocks, c.runs);
    runs.use_writer(&writer);
    if (c.writer) {
        ASSERT_TRUE(writer.start());
    }
    platform::File in = platform::File::open_read_shared(input.c_str());
    platform::File out = platform::File::create_replace(runs_out.c_str());
    ASSERT_TRUE(in.valid() && out.valid());
    runs.begin(in);
    runs.set_output(out);
    Walk got = walk(runs, seed, stop_block, runs_looks, runs_blocks);
    got.finished = runs.finish();
    if (got.failed_write_at < 0 && !got.finished) got.failed_write_at = INT64_MAX;
    writer.stop();
    in.close();
    out.close();
    got.output = support::read_file(runs_out);

    EXPECT_EQ(got.failed_read_at, expected.failed_read_at);
    EXPECT_EQ(runs_blocks, model_blocks);
    EXPECT_EQ(runs_looks, model_looks);
    EXPECT_EQ(got.output.size(), expected.output.size());
    EXPECT_TRUE(got.output == expected.output);
    // A write failure is learnt when the run is written: at the model's failing block or later,
    // and at the latest by the finish.
    if (expected.failed_write_at >= 0) {
        EXPECT_GE(got.failed_write_at, expected.failed_write_at);
        EXPECT_FALSE(got.finished);
    } else {
        EXPECT_EQ(got.failed_write_at, -1);
        EXPECT_TRUE(got.finished);
    }
    std::remove(model_out.c_str());
    std::remove(runs_out.c_str());
}

class BlockRunsTest : public ::testing::TestWithParam<Config> {};

// Sizes around the block, the look-ahead and the run: empty, shorter than a look-ahead, one byte
// either side of a block and of a run, and a few megabytes.
const size_t sizes[] = {0,         1,         3,         4,          5,          block - 1,      block,
                        block + 1, block + 3, block + 4, 2 * block,  3 * block,  3 * block + 2,  8 * block,
                        8 * block + 4,        24 * block + 1,        40 * block + 12345,         130 * block};

TEST_P(BlockRunsTest, WalksLikeTheBlockModel) {
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string input = made_input("input", size, static_cast<uint32_t>(size));
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(seed);
            expect_same_walk(input, GetParam(), seed, -1);
        }
        std::remove(input.c_str());
    }
}

// A walk that stops early (a cancel, a rejection, a sequence end code) leaves exactly the blocks
// passed, the last one as far as it was passed.
TEST_P(BlockRunsTest, StoppedWalkLeavesWhatWasPassed) {
    const std::string input = made_input("input", 40 * block + 777, 7);
    for (int64_t stop : {0, 1, 2, 7, 8, 9, 15, 16, 17, 39, 40}) {
        SCOPED_TRACE(stop);
        expect_same_walk(input, GetParam(), static_cast<uint32_t>(stop) + 11, stop);
    }
    std::remove(input.c_str());
}

// Jobs one after another reuse the runs: the second walk knows nothing of the first.
TEST_P(BlockRunsTest, RunsServeOneJobAfterAnother) {
    const Config c = GetParam();
    platform::WriteQueue writer;
    BlockRuns runs(c.run_blocks, c.runs);
    runs.use_writer(&writer);
    if (c.writer) {
        ASSERT_TRUE(writer.start());
    }
    for (size_t size : {size_t(20 * block + 5), size_t(3), size_t(9 * block)}) {
        SCOPED_TRACE(size);
        const std::string input = made_input("again", size, static_cast<uint32_t>(size) + 3);
        const std::string output = temp_path("again.out");
        {
            platform::File in = platform::File::open_read_shared(input.c_str());
            platform::File out = platform::File::create_replace(output.c_str());
            runs.begin(in);
            runs.set_output(out);
            unsigned char* at;
            uint32_t got;
            do {
                ASSERT_TRUE(runs.next_block(at, got));
                ASSERT_TRUE(runs.pass(got));
            } while (got == block);
            ASSERT_TRUE(runs.finish());
        }
        EXPECT_TRUE(support::read_file(output) == support::read_file(input));
        std::remove(input.c_str());
        std::remove(output.c_str());
    }
}

#ifndef _WIN32
class Armed {
public:
    Armed(const std::string& input, long long read_from, const std::string& output, long long write_from) {
        failing_input[0] = failing_output[0] = '\0';
        if (read_from >= 0 && !realpath(input.c_str(), failing_input)) ADD_FAILURE() << input;
        if (write_from >= 0) std::snprintf(failing_output, sizeof failing_output, "%s", output.c_str());
        read_fails_from = read_from;
        write_fails_from = write_from;
        armed = true;
    }
    ~Armed() {
        armed = false;
        read_fails_from = write_fails_from = -1;
    }
};

// A read that fails is met at the block where the model's block read meets it, with the blocks
// before it and their look-aheads as the model reads them.
TEST_P(BlockRunsTest, FailedReadIsMetAtTheModelsBlock) {
    const std::string input = made_input("failing", 30 * block + 99, 5);
    for (long long from : {0LL, 1LL, 4LL, 5LL, block - 1LL, block + 0LL, block + 3LL, 3LL * block - 1, 8LL * block,
                           8LL * block + 2, 9LL * block + 100, 30LL * block + 98}) {
        SCOPED_TRACE(from);
        Armed failing(input, from, "", -1);
        for (uint32_t seed = 1; seed <= 2; ++seed) expect_same_walk(input, GetParam(), seed, -1);
    }
    std::remove(input.c_str());
}

// A write that fails leaves the blocks the model's writes leave, and is reported.
TEST_P(BlockRunsTest, FailedWriteLeavesTheModelsBlocks) {
    const std::string input = made_input("full", 30 * block + 99, 9);
    // The failing output is named before it exists: by its folder's real path.
    char folder[PATH_MAX];
    ASSERT_NE(realpath(::testing::TempDir().c_str(), folder), nullptr);
    // Every block the model writes whole before the offset stays; the first write that reaches it fails.
    for (long long from : {0LL, 100LL, block + 0LL, 5LL * block + 3, 8LL * block, 9LL * block, 29LL * block + 1}) {
        SCOPED_TRACE(from);
        const std::string runs_path = temp_path("runs.out");
        Armed failing(input, -1, std::string(folder) + runs_path.substr(runs_path.rfind('/')), from);
        platform::WriteQueue writer;
        BlockRuns runs(GetParam().run_blocks, GetParam().runs);
        runs.use_writer(&writer);
        if (GetParam().writer) {
            ASSERT_TRUE(writer.start());
        }
        platform::File in = platform::File::open_read_shared(input.c_str());
        platform::File out = platform::File::create_replace(runs_path.c_str());
        runs.begin(in);
        runs.set_output(out);
        unsigned char* at;
        uint32_t got;
        int64_t failed_at = -1, index = 0;
        do {
            ASSERT_TRUE(runs.next_block(at, got));
            if (!runs.pass(got) && failed_at < 0) failed_at = index;
            ++index;
        } while (got == block);
        const bool finished = runs.finish();
        writer.stop();
        out.close();
        const auto whole = support::read_file(input);
        const size_t kept = static_cast<size_t>(std::min<long long>(from / block * block, whole.size()));
        const auto written = support::read_file(runs_path);
        EXPECT_EQ(written.size(), kept);
        EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin()));
        EXPECT_FALSE(finished);
        if (failed_at >= 0) {
            EXPECT_GE(failed_at, from / block);
        }
        std::remove(runs_path.c_str());
    }
    std::remove(input.c_str());
}
#endif

// The runs read and searched ahead, as the walk uses them: they pass nothing themselves, so the
// passed bytes are written here from the block given.
struct ScannedIo {
    pulldown::ScannedRuns runs;
    platform::File output;
    unsigned char* last = nullptr;
    std::vector<uint64_t> prefix_ends;        // in the file, from every block searched ahead
    std::vector<std::vector<unsigned char>> after;  // the copy of the bytes after each
    uint64_t offset = 0;

    bool next_block(unsigned char*& at, uint32_t& n) {
        const bool ok = runs.next_block(at, n);
        last = at;
        if (ok && runs.searched()) {
            const auto ends = runs.prefix_ends();
            for (size_t i = 0; i < ends.size(); ++i) {
                prefix_ends.push_back(offset + ends[i]);
                after.emplace_back(runs.bytes_after(i), runs.bytes_after(i) + pulldown::ScannedRuns::after_bytes);
            }
        }
        offset += n;
        return ok;
    }
    void look_ahead(unsigned char (&bytes)[4], uint32_t& n) { runs.look_ahead(bytes, n); }
    bool pass(uint32_t n) { return n == 0 || output.write(last, n); }
};

// Every prefix of the file that ends before `end`: the places of their 0x01 bytes.
std::vector<uint64_t> prefixes_of(const std::vector<unsigned char>& file, uint64_t end) {
    std::vector<uint64_t> found;
    for (uint64_t i = 2; i < std::min<uint64_t>(end, file.size()); ++i)
        if (file[i] == 1 && file[i - 1] == 0 && file[i - 2] == 0) found.push_back(i);
    return found;
}

// Random bytes with prefixes planted across every block boundary, a run's ones included, in each
// of the three ways a prefix can lie across one.
std::string input_with_prefixes(const std::string& name, size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<char> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = random() % 7 == 0 ? 0 : static_cast<char>(random() | 2);
    for (size_t b = block, k = 0; b + 2 < size; b += block, ++k) {
        const size_t first = b - 2 + k % 3;  // 00 00 | 01, 00 | 00 01, or | 00 00 01
        bytes[first] = bytes[first + 1] = 0;
        bytes[first + 2] = 1;
    }
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

class ScannedRunsTest : public ::testing::TestWithParam<int32_t> {
protected:
    // The walk through the runs searched ahead equals the model's, and the prefixes they found are
    // the file's, each with the bytes after it.
    void expect_model_walk(const std::string& input, uint32_t seed, int64_t stop_block) {
        const std::string model_out = temp_path("model.out"), scanned_out = temp_path("scanned.out");
        std::vector<std::array<unsigned char, 4>> model_looks, looks;
        std::vector<std::vector<unsigned char>> model_blocks, blocks;
        ModelIo model;
        model.input = platform::File::open_read_shared(input.c_str());
        model.output = platform::File::create_replace(model_out.c_str());
        ASSERT_TRUE(model.input.valid() && model.output.valid());
        const Walk expected = walk(model, seed, stop_block, model_looks, model_blocks);
        model.input.close();
        model.output.close();

        ScannedIo io;
        platform::File in = platform::File::open_read_shared(input.c_str());
        io.output = platform::File::create_replace(scanned_out.c_str());
        ASSERT_TRUE(in.valid() && io.output.valid());
        ASSERT_TRUE(io.runs.begin(in, GetParam()));
        const Walk got = walk(io, seed, stop_block, looks, blocks);
        io.runs.finish();
        io.output.close();

        EXPECT_EQ(got.failed_read_at, expected.failed_read_at);
        EXPECT_EQ(blocks, model_blocks);
        EXPECT_EQ(looks, model_looks);
        EXPECT_TRUE(support::read_file(scanned_out) == support::read_file(model_out));
        // Blocks read again after a failed read are not searched ahead: up to the first of them.
        const auto file = support::read_file(input);
        uint64_t searched_to = io.offset;
        if (got.failed_read_at >= 0) searched_to = static_cast<uint64_t>(got.failed_read_at) / 8 * 8 * block;
        std::vector<uint64_t> found;
        for (uint64_t e : io.prefix_ends)
            if (e < searched_to) found.push_back(e);
        EXPECT_EQ(found, prefixes_of(file, searched_to));
        for (size_t i = 0; i < found.size(); ++i) {
            const uint64_t run_end = (found[i] / pulldown::ScannedRuns::run_bytes + 1) * pulldown::ScannedRuns::run_bytes;
            const uint64_t n = std::min<uint64_t>({pulldown::ScannedRuns::after_bytes, file.size() - found[i] - 1,
                                                   run_end - found[i] - 1});
            ASSERT_TRUE(std::equal(io.after[i].begin(), io.after[i].begin() + static_cast<long>(n),
                                   file.begin() + static_cast<long>(found[i] + 1)))
                << "after the prefix ending at " << found[i];
        }
        std::remove(model_out.c_str());
        std::remove(scanned_out.c_str());
    }
};

TEST_P(ScannedRunsTest, WalksLikeTheBlockModelAndFindsEveryPrefix) {
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string input = input_with_prefixes("scanned", size, static_cast<uint32_t>(size) + 1);
        expect_model_walk(input, 3, -1);
        std::remove(input.c_str());
    }
}

// A walk that stops early (a cancel, the end code) lets the helpers go wherever they are.
TEST_P(ScannedRunsTest, StoppedWalkLeavesWhatWasPassed) {
    const std::string input = input_with_prefixes("scanned_stop", 300 * block + 777, 7);
    for (int64_t stop : {0, 1, 7, 8, 9, 127, 128, 129, 299}) {
        SCOPED_TRACE(stop);
        expect_model_walk(input, static_cast<uint32_t>(stop) + 11, stop);
    }
    std::remove(input.c_str());
}

#ifndef _WIN32
// A read that fails is met at the model's block: the run is read again block by block.
TEST_P(ScannedRunsTest, FailedReadIsMetAtTheModelsBlock) {
    const std::string input = input_with_prefixes("scanned_failing", 30 * block + 99, 5);
    for (long long from : {0LL, 1LL, 5LL, block - 1LL, block + 3LL, 8LL * block - 1, 8LL * block, 8LL * block + 2,
                           9LL * block + 100, 30LL * block + 98}) {
        SCOPED_TRACE(from);
        Armed failing(input, from, "", -1);
        expect_model_walk(input, 2, -1);
    }
    std::remove(input.c_str());
}
#endif

INSTANTIATE_TEST_SUITE_P(Helpers, ScannedRunsTest, ::testing::Values(1, 2, 3, 4),
                         [](const auto& info) { return std::to_string(info.param) + "_helpers"; });

INSTANTIATE_TEST_SUITE_P(Shapes, BlockRunsTest,
                         ::testing::Values(Config{1, 2, false}, Config{1, 3, true}, Config{3, 4, false},
                                           Config{3, 4, true}, Config{8, 8, false}, Config{8, 8, true},
                                           Config{4, 16, true}, Config{32, 4, true}),
                         [](const auto& info) {
                             const Config& c = info.param;
                             return std::to_string(c.run_blocks) + "x" + std::to_string(c.runs) +
                                    (c.writer ? "_writer" : "_one_thread");
                         });

// The runs serve only files on a disk: a pipe or a device keeps the plain block I/O.
TEST(PlatformFiles, AFileOnDiskIsRegularAPipeOrADeviceIsNot) {
    const std::string path = made_input("regular", 10, 1);
    EXPECT_TRUE(platform::File::open_read_shared(path.c_str()).is_regular());
    EXPECT_FALSE(platform::File().is_regular());
#ifdef _WIN32
    EXPECT_FALSE(platform::File::create_replace("NUL").is_regular());
#else
    EXPECT_FALSE(platform::File::create_replace("/dev/full").is_regular());
    const std::string fifo = temp_path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int keep_open = ::open(fifo.c_str(), O_RDWR);  // a writer, so that opening for reading does not wait
    EXPECT_FALSE(platform::File::open_read_shared(fifo.c_str()).is_regular());
    ::close(keep_open);
    std::remove(fifo.c_str());
#endif
    std::remove(path.c_str());
}

TEST(PlatformThreads, AtLeastOneProcessorAndASemaphoreThatCounts) {
    EXPECT_GE(platform::available_processors(), 1);
    platform::Semaphore s(2);
    ASSERT_TRUE(s.valid());
    s.wait();
    s.wait();
    s.post();
    s.wait();
}

}  // namespace
