// CANCELPULLDOWN through the real library on streams with one sequence header for all of it (as
// mpeg2enc writes them), and with one huge picture: the job stops within a megabyte of input after
// the request. The input is a named pipe, so the test knows how far the job had read when it asked.
// (User data over a block boundary cannot be read from a pipe, whose look-ahead cannot seek back;
// the cursor's own tests stop a search through user data.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

#include "hostemu.h"
#include "mpeg_syntax.h"
#include "streams.h"

namespace {

using Bytes = std::vector<uint8_t>;

// mpeg2enc's output: one sequence header, its extension, groups of pictures, an end code.
const Bytes& one_sequence_header() {
    static const Bytes bytes = [] {
        const std::string path = streams::temp_dir() + "/one_header.m2v";
        streams::output_of("ffmpeg -v error -f lavfi -i testsrc2=size=352x240:rate=24000/1001:duration=1 "
                           "-pix_fmt yuv420p -f yuv4mpegpipe - | mpeg2enc -v 0 -f 3 -b 8000 -o '" + path + "'");
        return streams::read_file(path);
    }();
    return bytes;
}

size_t first_code(const Bytes& b, uint8_t value) {
    for (size_t p : mpeg::prefixes(b))
        if (p + 3 < b.size() && b[p + 3] == value) return p;
    throw std::runtime_error("no such start code");
}

// Bytes with no start code prefix in them: no two zero bytes in a row.
Bytes no_prefix(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
}

Bytes insert_at(Bytes b, size_t at, const Bytes& more) {
    b.insert(b.begin() + static_cast<long>(at), more.begin(), more.end());
    return b;
}

constexpr size_t megabyte = 1024 * 1024;

struct StreamCase {
    const char* name;
    std::function<Bytes()> make;
};

const StreamCase cases[] = {
    // The groups repeated behind the one header: several megabytes, still one sequence header.
    {"one_sequence_header",
     [] {
         const Bytes& one = one_sequence_header();
         const size_t groups = first_code(one, mpeg::group_start_code), end = one.size() - 4;
         Bytes b(one.begin(), one.begin() + static_cast<long>(groups));
         for (int i = 0; i < 40; ++i) b.insert(b.end(), one.begin() + static_cast<long>(groups), one.begin() + static_cast<long>(end));
         b.insert(b.end(), one.begin() + static_cast<long>(end), one.end());
         return b;
     }},
    {"one_huge_picture",
     [] {
         const Bytes& one = one_sequence_header();
         return insert_at(one, first_code(one, 0x01) + 8, no_prefix(6 * megabyte));  // inside the first slice
     }},
};

class CancelStops : public ::testing::TestWithParam<StreamCase> {};

bool write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

TEST_P(CancelStops, WithinAMegabyteOfTheRequest) {
    const Bytes input = GetParam().make();
    ASSERT_GT(input.size(), 4 * megabyte);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string fifo = streams::temp_dir() + "/" + GetParam().name + ".fifo";
    const std::string out = streams::temp_dir() + "/" + GetParam().name + ".out.m2v";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    plugin->call("SETPULLDOWN", {fifo, out, "29.97", 0, 1, 1, 0, 0});
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    // The writer's end, closed however the test leaves, so that the worker never waits on it.
    struct Writer {
        int fd;
        ~Writer() {
            if (fd >= 0) ::close(fd);
        }
    } pipe{::open(fifo.c_str(), O_WRONLY)};
    const int fd = pipe.fd;
    ASSERT_GE(fd, 0);
    const size_t first_part = 4 * 32768;
    ASSERT_TRUE(write_all(fd, input.data(), first_part));
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."
    // Time for the worker to take what the pipe holds and wait for more; a slower one only stops
    // sooner.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    plugin->call("CANCELPULLDOWN");
    size_t fed = first_part;
    while (fed < input.size()) {
        const size_t n = std::min<size_t>(4096, input.size() - fed);
        if (!write_all(fd, input.data() + fed, n)) break;  // the job has closed its input
        fed += n;
    }
    ::close(pipe.fd);
    pipe.fd = -1;
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(1)));
    plugin.reset();  // waits for the worker's last report
    std::vector<std::string> reports;
    for (const auto& e : host.events_since(from))
        if (e.name == "pelmark.report") reports.push_back(e.value);
    EXPECT_EQ(reports, (std::vector<std::string>{"Start process...", "Process canceled by user..."}));

    // What was fed includes what the pipe holds: the job itself read less.
    const Bytes output = streams::read_file(out);
    std::printf("%s: %zu bytes fed after the request, %zu bytes of output\n", GetParam().name, fed - first_part,
                output.size());
    EXPECT_LE(fed - first_part, megabyte);
    EXPECT_LE(output.size(), first_part + megabyte);
    // The stream as it was up to the stop, with the rules applied: only its rewritten headers differ.
    const Bytes in_part(input.begin(), input.begin() + static_cast<long>(output.size()));
    EXPECT_EQ(mpeg::prefixes(output), mpeg::prefixes(in_part));
    const bool after_prefix = output.size() >= 3 && output[output.size() - 3] == 0 && output[output.size() - 2] == 0 &&
                              output.back() == 1;
    EXPECT_TRUE(after_prefix || output.size() % 32768 == 0) << output.size();
}

INSTANTIATE_TEST_SUITE_P(Streams, CancelStops, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Before the first start code: megabytes of zeros hold no prefix, and a device of zeros never
// ends. The cancel is seen at the next block all the same: the job ends cancelled, with no start
// reported, its output what it had written (the bytes of the input up to a block's end).
struct LeadingZeros {
    const char* name;
    std::function<std::string()> input;
};

const LeadingZeros leading_zeros[] = {
    {"dev_zero", [] { return std::string("/dev/zero"); }},
    {"three_gigabytes_of_zeros",
     [] {
         const std::string path = streams::temp_dir() + "/zeros_3g.m2v";
         const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         const bool sized = fd >= 0 && ::ftruncate(fd, off_t{3} << 30) == 0;  // sparse: no disk taken
         if (fd >= 0) ::close(fd);
         if (!sized) throw std::runtime_error("cannot make " + path);
         return path;
     }},
};

void PrintTo(const LeadingZeros& c, std::ostream* os) { *os << c.name; }

class CancelBeforeAStartCode : public ::testing::TestWithParam<LeadingZeros> {};

TEST_P(CancelBeforeAStartCode, EndsTheJobCancelled) {
    const std::string in = GetParam().input();
    const std::string out = streams::temp_dir() + "/" + GetParam().name + ".out.m2v";
    unlink(out.c_str());
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    plugin->call("SETPULLDOWN", {in, out, "29.97", 0, 0, 0, 0, 0});
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    plugin->call("CANCELPULLDOWN");
    // Without the cancel the device would keep the job for ever, the file for seconds.
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(1)));
    plugin.reset();
    std::vector<std::string> reports;
    for (const auto& e : host.events_since(from))
        if (e.name == "pelmark.report") reports.push_back(e.value);
    EXPECT_EQ(reports, (std::vector<std::string>{"Process canceled by user..."}));
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size % 32768, 0);
    EXPECT_LT(st.st_size, off_t{3} << 30);
    unlink(out.c_str());
    if (in != "/dev/zero") unlink(in.c_str());
}

INSTANTIATE_TEST_SUITE_P(Inputs, CancelBeforeAStartCode, ::testing::ValuesIn(leading_zeros),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
