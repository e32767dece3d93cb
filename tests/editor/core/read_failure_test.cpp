// A read of the input that fails after the first block, through the real library: reported as an
// error, never as a finish; onto a new path with the blocks passed before it written and nothing
// after them, onto an existing file with that file left as it was.
//
// The failure is made by this program's own read(), which the library's calls reach because the
// program exports its symbols: it fails the reads of the marked file that reach a given offset.
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "hostemu.h"
#include "streams.h"

namespace {
std::atomic<bool> armed{false};
char marked_path[PATH_MAX];
std::atomic<long long> fail_from{0};

bool is_marked(int fd) {
    char link[64], target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return std::strcmp(target, marked_path) == 0;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) ssize_t read(int fd, void* buffer, size_t n) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    // Every read that reaches the failing offset fails, whatever its size, as on a bad sector; the
    // 4-byte look-aheads past a full block still succeed.
    if (armed.load() && n > 4 && is_marked(fd) && lseek(fd, 0, SEEK_CUR) + static_cast<long long>(n) > fail_from.load()) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, n);
}

namespace hostemu {
void PrintTo(const Event& e, std::ostream* os) { *os << e.name << "=" << e.value; }
}  // namespace hostemu

namespace {

using hostemu::Event;
using Kind = hostemu::Event::Kind;

Event report(const std::string& text) { return {Kind::variable, "pelmark.report", text}; }
Event item(const std::string& name) { return {Kind::item, "pelmark." + name, ""}; }

struct Failure {
    int good_blocks;
    bool existed;  // a file was at the output's name
};

class ReadFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(ReadFailure, AfterTheFirstBlocksIsAnErrorAndKeepsWhatWasPassedOrTheOldFile) {
    const int good_blocks = GetParam().good_blocks;
    const std::string input = streams::film_23976();
    const auto bytes = streams::read_file(input);
    ASSERT_GT(bytes.size(), 32768u * (good_blocks + 1));
    ASSERT_NE(realpath(input.c_str(), marked_path), nullptr);
    fail_from = 32768LL * good_blocks;
    const std::string folder = streams::temp_dir() + "/read_failure_" + std::to_string(good_blocks) +
                               (GetParam().existed ? "_existing" : "_new");
    std::filesystem::create_directories(folder);
    const std::string output = folder + "/out.m2v";
    const std::vector<uint8_t> old(1000, 0x42);
    if (GetParam().existed) streams::write_file(output, old);

    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    armed = true;
    plugin->call("SETPULLDOWN", {input, output, "23.976", 0, 0, 0, 0, 0});
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    const bool ended = host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(1));
    armed = false;
    ASSERT_TRUE(ended);

    const std::vector<Event> expected = {
        {Kind::variable, "pelmark.pm_fsize", std::to_string(bytes.size())},
        report("Start process..."), item("pulldown_call"),
        report("Unable to read from file."), item("pulldown_call"), item("pulldown_timer_off")};
    EXPECT_EQ(host.events_since(from), expected);
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u) << "a file was left beside the output";
    const auto written = streams::read_file(output);
    if (GetParam().existed) {
        EXPECT_EQ(written, old);
        return;
    }
    // The stream's own rate and no option: the blocks before the failure, unchanged, and no more.
    ASSERT_EQ(written.size(), 32768u * good_blocks);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
}

INSTANTIATE_TEST_SUITE_P(Blocks, ReadFailure,
                         ::testing::Values(Failure{1, false}, Failure{5, false}, Failure{1, true}, Failure{5, true}),
                         [](const auto& info) {
                             return std::to_string(info.param.good_blocks) + (info.param.existed ? "_existing" : "_new");
                         });

}  // namespace
