// The editor's files through the Windows kernel: the input shared with other readers, the output
// created anew, 64-bit sizes, and one file under two spellings of its name; the unfinished files
// ended jobs left, removed by the next job while a running job's stays, and an unfinished file's
// name that fits within MAX_PATH beside the longest output path a job takes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "hostemu.h"
#include "output_scenarios.h"

namespace {

using namespace std::chrono_literals;

const std::string media = MEDIA_DIR;

class EditorFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string error;
        plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\pelmark32.dll", error).release();
        ASSERT_TRUE(plugin) << error;
    }
    static void TearDownTestSuite() { delete plugin; }

    // Runs one job to its end; returns the variables and items the host saw, as "name=value".
    std::vector<std::string> job(const std::string& in, const std::string& out, int32_t remove = 0,
                                 int32_t pulldown = 0) {
        auto& host = hostemu::Host::instance();
        size_t from = host.event_count();
        EXPECT_EQ(plugin->call("SETPULLDOWN", {in, out, "25", remove, 0, 0, 0, 0}), 0);
        EXPECT_EQ(plugin->call("DOPULLDOWN", {0, 0, pulldown}), 1);
        EXPECT_TRUE(host.wait_for_item("pelmark.pulldown_timer_off", from, 60s));
        plugin->call("GETPULLDOWNPOS", {0});
        std::vector<std::string> seen;
        for (const auto& e : host.events_since(from)) seen.push_back(e.name + "=" + e.value);
        return seen;
    }
    static bool saw(const std::vector<std::string>& seen, const std::string& what) {
        for (const auto& s : seen)
            if (s == what) return true;
        return false;
    }
    static std::string temp(const char* name) {
        char folder[MAX_PATH];
        GetTempPathA(MAX_PATH, folder);
        return std::string(folder) + name;
    }
    static bool exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
    static inline hostemu::Plugin* plugin = nullptr;
};

TEST_F(EditorFiles, InputHeldOpenByAnotherReaderIsCopied) {
    std::string in = media + "\\prog.m2v";
    HANDLE reader = CreateFileA(in.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    auto seen = job(in, temp("files_shared.m2v"));
    CloseHandle(reader);
    EXPECT_TRUE(saw(seen, "pelmark.report=Start process...")) << testing::PrintToString(seen);
    EXPECT_FALSE(saw(seen, "pelmark.report=Unable to open file for reading."));
}

// The output is opened for writing alone: a file another program holds cannot be replaced.
TEST_F(EditorFiles, OutputHeldWithoutSharingIsReportedAndLeftAlone) {
    std::string out = temp("files_locked.m2v");
    HANDLE holder = CreateFileA(out.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(holder, "keep", 4, &written, nullptr);
    auto seen = job(media + "\\prog.m2v", out);
    CloseHandle(holder);
    EXPECT_TRUE(saw(seen, "pelmark.report=Unable to open file for writing.")) << testing::PrintToString(seen);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(out.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeLow, 4u);
}

// One file, named once with backslashes and once with forward slashes.
TEST_F(EditorFiles, SameFileUnderAnotherSpellingIsRefused) {
    std::string in = temp("files_same.m2v");
    ASSERT_TRUE(CopyFileA((media + "\\prog.m2v").c_str(), in.c_str(), FALSE));
    std::string other = in;
    for (char& c : other) {
        if (c == '\\') c = '/';
    }
    auto seen = job(in, other);
    EXPECT_TRUE(saw(seen, "pelmark.report=Output file is the same as the input file."))
        << testing::PrintToString(seen);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(in.c_str(), GetFileExInfoStandard, &data));
    WIN32_FILE_ATTRIBUTE_DATA original{};
    ASSERT_TRUE(GetFileAttributesExA((media + "\\prog.m2v").c_str(), GetFileExInfoStandard, &original));
    EXPECT_EQ(data.nFileSizeLow, original.nFileSizeLow) << "the input was overwritten";
}

// A file of more than 4 GiB (sparse) whose first start code is no sequence header: its size is
// published in full before the stream is rejected.
TEST_F(EditorFiles, SizesBeyondFourGigabytesArePublishedWhole) {
    std::string in = temp("files_large.m2v");
    HANDLE h = CreateFileA(in.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const unsigned char picture_start[4] = {0x00, 0x00, 0x01, 0x00};
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(h, picture_start, 4, &written, nullptr));
    LARGE_INTEGER size;
    size.QuadPart = 5LL * 1024 * 1024 * 1024 + 7;
    ASSERT_TRUE(SetFilePointerEx(h, size, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    CloseHandle(h);
    auto seen = job(in, temp("files_large_out.m2v"));
    DeleteFileA(in.c_str());
    EXPECT_TRUE(saw(seen, "pelmark.pm_fsize=5368709127")) << testing::PrintToString(seen);
    EXPECT_TRUE(saw(seen, "pelmark.report=File is not an MPEG Video Stream"));
}

std::string file_bytes(const std::string& path) {
    std::string bytes;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    CloseHandle(h);
    return bytes;
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                    written == bytes.size();
    CloseHandle(h);
    return ok;
}

// What a job leaves at its output path (output_scenarios.h), through the DLL.
using output_scenarios::Input;

std::string stream_bytes() { return file_bytes(media + "\\prog.m2v"); }

// Makes the input at in; the path to give the job.
std::string make_input(Input input, const std::string& in) {
    switch (input) {
    case Input::missing: break;
    case Input::folder: CreateDirectoryA(in.c_str(), nullptr); break;
    case Input::stream: write_bytes(in, stream_bytes()); break;
    case Input::pack_then_stream: write_bytes(in, std::string("\x00\x00\x01\xBA\x44", 5) + stream_bytes()); break;
    case Input::wav: return media + "\\tone.wav";
    case Input::from_group: {
        const std::string s = stream_bytes();
        write_bytes(in, s.substr(s.find(std::string("\x00\x00\x01\xB8", 4))));
        break;
    }
    }
    return in;
}

TEST_F(EditorFiles, AJobThatWritesNothingLeavesTheOutputPathAsItWas) {
    const std::string old = "an earlier result, to be kept";
    for (const auto& c : output_scenarios::nothing_written) {
        for (bool existed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", output existed" : ", no output before"));
            const std::string in = temp((std::string("kept_") + c.name + ".in").c_str());
            const std::string out = temp((std::string("kept_") + c.name + (existed ? "_existing" : "_new") + ".m2v").c_str());
            DeleteFileA(out.c_str());
            if (existed) {
                ASSERT_TRUE(write_bytes(out, old));
            }
            const int32_t both = c.pulldown_and_remove ? 1 : 0;
            auto seen = job(make_input(c.input, in), out, both, both);
            EXPECT_TRUE(saw(seen, std::string("pelmark.report=") + c.says)) << testing::PrintToString(seen);
            if (existed)
                EXPECT_EQ(file_bytes(out), old);
            else
                EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << "an output was left behind";
        }
    }
}

// The other side: a finished job replaces an existing output; a job that finds no video, also
// after its first block, leaves the old file as it was, or no file.
TEST_F(EditorFiles, AFinishedJobReplacesAnExistingOutputARejectedOneKeepsIt) {
    for (const auto& c : output_scenarios::replaced) {
        for (bool existed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existed ? ", output existed" : ", no output before"));
            const std::string input(c.input.begin(), c.input.end());
            const std::string in = temp((std::string("replaced_") + c.name + ".in").c_str());
            const std::string out = temp((std::string("replaced_") + c.name + ".m2v").c_str());
            ASSERT_TRUE(write_bytes(in, input));
            DeleteFileA(out.c_str());
            if (existed) {
                ASSERT_TRUE(write_bytes(out, "an earlier result"));
            }
            auto seen = job(in, out);
            if (!c.finishes) {
                EXPECT_TRUE(saw(seen, "pelmark.report=File is not an MPEG Video Stream")) << testing::PrintToString(seen);
            }
            if (c.finishes || existed)
                EXPECT_EQ(file_bytes(out), c.finishes ? input : std::string("an earlier result"));
            else
                EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << "an output was left behind";
        }
    }
}

// An unfinished file no handle holds (its job was killed, or its machine lost power) goes with the
// next job onto that output; one a running job holds open, shared for removal only, stays.
TEST_F(EditorFiles, TheNextJobRemovesWhatAnEndedJobLeftButNotARunningJobsFile) {
    const std::string folder = temp("left_behind");
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string out = folder + "\\out.m2v", ended = folder + "\\.out.m2v.partial-12345",
                      running = folder + "\\.out.m2v.partial-23456", other = folder + "\\.other.m2v.partial-34567";
    for (const std::string& path : {out, ended, running, other}) ASSERT_TRUE(write_bytes(path, "bytes"));
    HANDLE held = CreateFileA(running.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto seen = job(media + "\\prog.m2v", out);
    EXPECT_TRUE(saw(seen, "pelmark.report=Start process...")) << testing::PrintToString(seen);
    EXPECT_NE(file_bytes(out), "bytes");
    EXPECT_FALSE(exists(ended)) << "what the ended job left stays";
    EXPECT_TRUE(exists(running)) << "the running job's unfinished file was removed";
    EXPECT_TRUE(exists(other)) << "another output's unfinished file was removed";
    CloseHandle(held);
    for (const std::string& path : {out, running, other}) DeleteFileA(path.c_str());
    RemoveDirectoryA(folder.c_str());
}

// An output path of 255 characters, the most a job takes: ".NAME.partial-PID" beside it would pass
// MAX_PATH, so its name is cut to fit, and the job finishes onto the old file.
TEST_F(EditorFiles, TheUnfinishedFileFitsBesideTheLongestOutputPath) {
    const std::string folder = temp("");
    const std::string out = folder + std::string(255 - folder.size() - 4, 'x') + ".m2v";
    ASSERT_EQ(out.size(), 255u);
    ASSERT_TRUE(write_bytes(out, "an earlier result"));
    auto seen = job(media + "\\prog.m2v", out);
    EXPECT_TRUE(saw(seen, "pelmark.report=Start process...")) << testing::PrintToString(seen);
    EXPECT_FALSE(saw(seen, "pelmark.report=Unable to open file for writing.")) << testing::PrintToString(seen);
    EXPECT_NE(file_bytes(out), "an earlier result");
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((folder + ".xxxx*").c_str(), &found);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE) << "an unfinished file was left: " << found.cFileName;
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
    DeleteFileA(out.c_str());
}

}  // namespace
