// AVSERROR through the real library on a system without AviSynth: nothing but AVI files open, and
// those are no scripts. A named pipe is no script either, and no program writing to it holds the
// check up.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "library_calls.h"
#include "media_files.h"

namespace {

using test_avserror::defaults;
using test_media::Folder;
using test_media::Streams;

struct FileCase {
    const char* name;
    std::string (*make)(const Folder&);
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

// Loads the library once for the suite and shares it, along with the folder, between all cases.
class WithoutAviSynth : public ::testing::TestWithParam<FileCase> {
protected:
    static void SetUpTestSuite() {
        folder = new Folder;
        library = new test_library::Library;
    }
    static void TearDownTestSuite() {
        delete library;
        delete folder;
    }
    static Folder* folder;
    static test_library::Library* library;
};
Folder* WithoutAviSynth::folder = nullptr;
test_library::Library* WithoutAviSynth::library = nullptr;

TEST_P(WithoutAviSynth, ReturnsOneWithTheDefaults) {
    // The call below goes through the loaded plugin's pointer, so a failed load has to end the
    // test here.
    ASSERT_TRUE(library->loaded());
    // With AviSynth present the ".avs" case could really open, and the expected result would no
    // longer hold. The probe's handle is closed before the skip, because GTEST_SKIP returns from
    // the test.
    if (void* installed = dlopen("libavisynth.so", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(installed);
        GTEST_SKIP() << "libavisynth.so is installed on this system";
    }
    std::string path = GetParam().make(*folder);
    ASSERT_FALSE(path.empty());
    auto [result, variables] = library->avserror(path);
    EXPECT_EQ(result, 1);
    // Equality with the defaults also rules out a second setting of any of the three variables.
    EXPECT_EQ(variables, defaults);
}

// The last case holds the same directives that give result 0 with the test handler registered;
// here they must give 1.
INSTANTIATE_TEST_SUITE_P(
    Files, WithoutAviSynth,
    ::testing::Values(
        FileCase{"AviVideoAndAudio", [](const Folder& f) { return test_media::make_avi(f, "va.avi", Streams::video_and_audio); }},
        FileCase{"AviVideoOnly", [](const Folder& f) { return test_media::make_avi(f, "v.avi", Streams::video_only); }},
        FileCase{"MissingPath", [](const Folder& f) { return f.path("missing.avs"); }},
        FileCase{"UnknownType", [](const Folder& f) { return f.write("notes.txt", "hello\n"); }},
        FileCase{"ScriptWithoutAviSynth", [](const Folder& f) { return f.write("clip.avs", "video\naudio\n"); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Opening a named pipe for reading would wait for a writer without end: the check gives up at once,
// as the media probe does, with the defaults.
TEST(NamedPipe, WithoutAWriterTheCheckGivesUpAtOnce) {
    Folder folder;
    for (const char* name : {"clip.avs", "clip.avi"}) {
        SCOPED_TRACE(name);
        const std::string path = folder.path(name);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            test_library::Library library;
            auto [result, variables] = library.avserror(path);
            const char said = result == 1 && variables == defaults ? 'y' : 'n';
            _exit(write(fds[1], &said, 1) == 1 ? 0 : 1);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        char said = 0;
        const bool answered = poll(&p, 1, 10000) > 0 && read(fds[0], &said, 1) == 1;
        close(fds[0]);
        if (!answered) kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_TRUE(answered) << "AVSERROR still waits after 10 s";
        EXPECT_EQ(said, 'y') << "not 1 with the defaults";
    }
}

}  // namespace
