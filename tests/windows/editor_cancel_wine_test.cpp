// CANCELPULLDOWN in pelmark32.dll on a stream with one sequence header for all of it, as mpeg2enc
// writes it: the job stops within a megabyte of input after the request. The input is a named pipe
// fed by the test, so the test knows how far the job had read when it asked.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "hostemu.h"

namespace {

using Bytes = std::vector<unsigned char>;
const std::string media = MEDIA_DIR;
constexpr size_t megabyte = 1024 * 1024;

Bytes file_bytes(const std::string& path) {
    Bytes bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    unsigned char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    CloseHandle(h);
    return bytes;
}

size_t first_group(const Bytes& b) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0xB8) return i;
    return 0;
}

// mpeg2enc's groups of pictures repeated behind its one sequence header: megabytes, one header.
Bytes one_header_stream() {
    const Bytes one = file_bytes(media + "\\one_header.m2v");
    const size_t groups = first_group(one);
    if (groups == 0 || one.size() < 4) return {};
    Bytes b(one.begin(), one.begin() + static_cast<long>(groups));
    for (int i = 0; i < 40; ++i) b.insert(b.end(), one.begin() + static_cast<long>(groups), one.end() - 4);
    b.insert(b.end(), one.end() - 4, one.end());
    return b;
}

// Writes bytes [from, to) in steps of 4 KB; where it stopped, earlier when the job closed its end.
size_t feed(HANDLE pipe, const Bytes& bytes, size_t from, size_t to) {
    while (from < to) {
        DWORD n = static_cast<DWORD>(std::min<size_t>(4096, to - from)), done = 0;
        if (!WriteFile(pipe, bytes.data() + from, n, &done, nullptr) || done == 0) break;
        from += done;
    }
    return from;
}

TEST(EditorCancel, AOneSequenceHeaderStreamStopsWithinAMegabyte) {
    const Bytes input = one_header_stream();
    ASSERT_GT(input.size(), 4 * megabyte);
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\pelmark32.dll", error);
    ASSERT_TRUE(plugin) << error;
    auto& host = hostemu::Host::instance();
    const std::string path = "\\\\.\\pipe\\pelmark_one_header", out = media + "\\one_header_cancel.m2v";
    HANDLE pipe = CreateNamedPipeA(path.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                   nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    const size_t from = host.event_count();
    ASSERT_EQ(plugin->call("SETPULLDOWN", {path, out, "23.976", 0, 0, 0, 0, 0}), 0);
    ASSERT_EQ(plugin->call("DOPULLDOWN", {0, 0, 0}), 1);
    ASSERT_TRUE(ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED);
    const size_t first_part = 4 * 32768;
    ASSERT_EQ(feed(pipe, input, 0, first_part), first_part);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from, std::chrono::minutes(1)));  // "Start process..."
    // Time for the worker to take what the pipe holds and wait for more; a slower one only stops
    // sooner.
    Sleep(500);

    EXPECT_EQ(plugin->call("CANCELPULLDOWN", {}), 0);
    const size_t fed = feed(pipe, input, first_part, input.size());
    CloseHandle(pipe);
    ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(1)));
    plugin.reset();  // waits for the worker's last report
    std::vector<std::string> reports;
    for (const auto& e : host.events_since(from))
        if (e.name == "pelmark.report") reports.push_back(e.value);
    EXPECT_EQ(reports, (std::vector<std::string>{"Start process...", "Process canceled by user..."}));
    // What was fed includes what the pipe holds: the job itself read less.
    EXPECT_LE(fed - first_part, megabyte);
    const Bytes output = file_bytes(out);
    EXPECT_LE(output.size(), first_part + megabyte);
    // A copy at the stream's own rate: the stream itself up to where the job stopped, the end of
    // a block a search passed or the prefix of a start code.
    ASSERT_LE(output.size(), input.size());
    EXPECT_TRUE(std::equal(output.begin(), output.end(), input.begin()));
    const bool after_prefix = output.size() >= 3 && output[output.size() - 3] == 0 && output[output.size() - 2] == 0 &&
                              output.back() == 1;
    EXPECT_TRUE(after_prefix || output.size() % 32768 == 0) << output.size();
    DeleteFileA(out.c_str());
}

}  // namespace
