// AVSERROR through the real library with a stand-in libavisynth.so on the library path: the
// ".avs" handler loads the script through the C interface.
#include <dlfcn.h>

#include "library_calls.h"
#include "media_files.h"

namespace {

using test_avserror::defaults;
using test_avserror::Variables;
using test_avserror::with;
using test_media::Folder;

struct Counts {
    long environments_created, environments_deleted;
    long invokes, values_released;
    long clips_taken, clips_released;
    long last_version;
};

class ThroughAviSynth : public ::testing::Test {
protected:
    // Loading a library that is already loaded yields the same instance, so the counters read
    // through this handle are the ones the handler's calls change. Failures are left for SetUp to
    // report.
    static void SetUpTestSuite() {
        // The same library the handler will find on the library path.
        standin = dlopen("libavisynth.so", RTLD_NOW | RTLD_LOCAL);
        folder = new Folder;
        library = new test_library::Library;
    }
    static void TearDownTestSuite() {
        delete library;
        delete folder;
        if (standin) dlclose(standin);
    }
    // A failed assertion here keeps the test body from running, so the bodies may use library and
    // read_counts unchecked.
    void SetUp() override {
        ASSERT_TRUE(standin) << "the stand-in libavisynth.so is not on the library path";
        ASSERT_TRUE(library->loaded());
        auto counts = reinterpret_cast<const Counts* (*)()>(dlsym(standin, "standin_counts"));
        ASSERT_TRUE(counts);
        read_counts = counts;
    }
    static Counts counts() { return *read_counts(); }

    static void* standin;
    static Folder* folder;
    static test_library::Library* library;
    static const Counts* (*read_counts)();
};
void* ThroughAviSynth::standin = nullptr;
Folder* ThroughAviSynth::folder = nullptr;
test_library::Library* ThroughAviSynth::library = nullptr;
const Counts* (*ThroughAviSynth::read_counts)() = nullptr;

// after_defaults lists just what the script adds or changes; with() merges it into the default
// variables before the comparison.
struct ScriptCase {
    const char* name;
    std::string script;
    int32_t result;
    Variables after_defaults;
    const char* extension = ".avs";
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

// ThroughAviSynth already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class Scripts : public ThroughAviSynth, public ::testing::WithParamInterface<ScriptCase> {};

// Well above the 1023 characters that the "LongError" case expects to be kept of a message.
const std::string long_error(3000, 'e');

TEST_P(Scripts, ResultAndVariables) {
    const ScriptCase& c = GetParam();
    Counts before = counts();
    auto [result, variables] = library->avserror(folder->write(std::string(c.name) + c.extension, c.script));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(variables, with(defaults, c.after_defaults));

    // One environment per call, gone again; every value and clip released.
    Counts after = counts();
    // The counters run on through all tests of the process, so differences are checked, not
    // totals.
    EXPECT_EQ(after.environments_created - before.environments_created, 1);
    EXPECT_EQ(after.environments_deleted - before.environments_deleted, 1);
    EXPECT_EQ(after.invokes - before.invokes, 1);
    EXPECT_EQ(after.values_released - before.values_released, 1);
    // How many clips are taken is left open; the check is that as many are released.
    EXPECT_EQ(after.clips_taken - before.clips_taken, after.clips_released - before.clips_released);
    EXPECT_GT(after.last_version, 0);
}

// In "Error" the script names a video stream before it fails, yet "velmor.hasvideo" is not
// expected to change: a failing script publishes its message alone. "NeitherStream" is an empty
// script, which succeeds and leaves the defaults.
INSTANTIATE_TEST_SUITE_P(
    Check, Scripts,
    ::testing::Values(ScriptCase{"VideoAndAudio", "video\naudio\n", 0, {{"velmor.hasvideo", "1"}, {"velmor.hasaudio", "1"}}},
                      ScriptCase{"VideoOnly", "video\n", 0, {{"velmor.hasvideo", "1"}}},
                      ScriptCase{"AudioOnly", "audio\n", 0, {{"velmor.hasaudio", "1"}}},
                      ScriptCase{"NeitherStream", "", 0, {}},
                      ScriptCase{"Error", "video\nerror Script error: bad argument (line 2)\n", 1,
                                 {{"velmor.avs_msg", "Script error: bad argument (line 2)"}}},
                      ScriptCase{"LongError", "error " + long_error + "\n", 1, {{"velmor.avs_msg", long_error.substr(0, 1023)}}},
                      ScriptCase{"UpperCaseExtension", "video\n", 0, {{"velmor.hasvideo", "1"}}, ".AVS"}),
    [](const auto& info) { return std::string(info.param.name); });

// A script whose value is no clip fails with a message of the handler's own.
TEST_F(ThroughAviSynth, ValueThatIsNoClipIsAnError) {
    auto [result, variables] = library->avserror(folder->write("number.avs", "not-a-clip\n"));
    EXPECT_EQ(result, 1);
    // The message comes fourth, after the other variables; the size is asserted first because the
    // lines below index element 3.
    ASSERT_EQ(variables.size(), 4u);
    EXPECT_EQ(variables[3].first, "velmor.avs_msg");
    EXPECT_FALSE(variables[3].second.empty());
}

// With AviSynth present, AVI files still go to the AVI reader and are no scripts; a missing
// script does not open.
TEST_F(ThroughAviSynth, OtherFilesAreNoScripts) {
    for (std::string path : {test_media::make_avi(*folder, "clip.avi", test_media::Streams::video_and_audio),
                             folder->path("missing.avs")}) {
        // An empty path means the clip could not be made, which must not pass as a file that fails
        // to open.
        ASSERT_FALSE(path.empty());
        Counts before = counts();
        auto [result, variables] = library->avserror(path);
        EXPECT_EQ(result, 1) << path;
        EXPECT_EQ(variables, defaults) << path;
        // An unchanged count shows that AviSynth was not started for the file, rather than started
        // and failed.
        EXPECT_EQ(counts().environments_created, before.environments_created) << path;
    }
}

}  // namespace
