// The output put in place only when the job finishes, through the Windows kernel: a cancelled job
// leaves an existing output as it was and keeps its partial on a new path; a finished job replaces
// the old file; nothing else is left in the folder. The input is a named pipe fed by the test, so
// the job stands where the test wants it when it is cancelled.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "hostemu.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<char>;

Bytes read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& path, const Bytes& b) { std::ofstream(path, std::ios::binary).write(b.data(), b.size()); }

std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do
        if (std::string(found.cFileName) != "." && std::string(found.cFileName) != "..") names.insert(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

std::string fresh_folder(const char* name) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string folder = std::string(temp) + "output_rule_" + name;
    for (const auto& f : listing(folder)) DeleteFileA((folder + "\\" + f).c_str());
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

bool grows_to(const std::string& path, uint64_t bytes) {
    for (int i = 0; i < 6000; ++i) {  // a hang guard of a minute
        WIN32_FILE_ATTRIBUTE_DATA data;
        if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) &&
            ((uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow) >= bytes)
            return true;
        Sleep(10);
    }
    return false;
}

struct Case {
    const char* name;
    bool existed;  // a file was at the output's name
    bool cancel;   // cancelled part-way, else finished
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class OutputRule : public ::testing::TestWithParam<Case> {};

TEST_P(OutputRule, OnlyAFinishedJobReplacesTheOutput) {
    const Case& c = GetParam();
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\pelmark32.dll", error);
    ASSERT_TRUE(plugin) << error;
    // Three sequences, each a sequence header where a cancel is honoured; no end code, which a
    // pipe's end cannot show.
    Bytes piece = read_file(std::string(MEDIA_DIR) + "\\prog.m2v");
    piece.resize(piece.size() - 4);
    Bytes input;
    for (int i = 0; i < 3; ++i) input.insert(input.end(), piece.begin(), piece.end());
    ASSERT_GT(piece.size(), 4u * 32768);
    const std::string folder = fresh_folder(c.name), out = folder + "\\out.m2v";
    const Bytes old(20000, 'o');
    if (c.existed) write_file(out, old);
    const std::string pipe = std::string("\\\\.\\pipe\\output_rule_") + c.name;
    HANDLE feed = CreateNamedPipeA(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                   nullptr);
    ASSERT_NE(feed, INVALID_HANDLE_VALUE);

    auto& host = hostemu::Host::instance();
    const size_t from = host.event_count();
    ASSERT_EQ(plugin->call("SETPULLDOWN", {pipe, out, "23.976", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    ASSERT_TRUE(ConnectNamedPipe(feed, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    auto send = [&](size_t begin, size_t end) {
        for (size_t done = begin; done < end;) {
            DWORD wrote = 0;
            if (!WriteFile(feed, input.data() + done, DWORD(end - done), &wrote, nullptr) || wrote == 0) return false;
            done += wrote;
        }
        return true;
    };
    const size_t part = 4 * 32768;
    ASSERT_TRUE(send(0, part));
    const std::string partial = folder + "\\.out.m2v.partial-" + std::to_string(GetCurrentProcessId());
    ASSERT_TRUE(grows_to(partial, 32768));
    if (c.cancel) {
        EXPECT_EQ(plugin->call("CANCELPULLDOWN", {}), 0);
    }
    send(part, input.size());  // a cancelled job may have closed its input
    FlushFileBuffers(feed);
    CloseHandle(feed);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, 60s));
    if (c.cancel) {
        // A cancellation's report comes after the timer item.
        size_t timer_off = from;
        for (const auto& e : host.events_since(from)) {
            ++timer_off;
            if (e.name == "pelmark.pulldown_timer_off") break;
        }
        host.wait_for_item("pelmark.pulldown_call", timer_off, 10s);
    }
    bool cancelled = false;
    for (const auto& e : host.events_since(from))
        if (e.name == "pelmark.report" && e.value == "Process canceled by user...") cancelled = true;
    EXPECT_EQ(cancelled, c.cancel);

    const Bytes written = read_file(out);
    if (!c.cancel) {
        EXPECT_TRUE(written == input) << "the finished job's output is not in place";
    } else if (c.existed) {
        EXPECT_TRUE(written == old) << "the existing output was changed";
    } else {
        EXPECT_GT(written.size(), 0u);
        EXPECT_LT(written.size(), input.size());
        EXPECT_TRUE(std::equal(written.begin(), written.end(), input.begin())) << "not the input's start";
    }
    EXPECT_EQ(listing(folder), (std::set<std::string>{"out.m2v"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputRule,
                         ::testing::Values(Case{"CancelOntoAnExistingFile", true, true},
                                           Case{"CancelOntoANewPath", false, true},
                                           Case{"FinishedOntoAnExistingFile", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
