// AVSERROR's check, linked with our AVIFile and a test script handler: what it publishes, in
// which order, what it returns, and how it releases what it opened.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "avserror_calls.h"
#include "host/host.h"
#include "hostemu.h"
#include "media_files.h"
#include "platform/avifile/handlers.h"
#include "probe/script_check.h"
#include "test_script_handler.h"

namespace {

using test_avserror::defaults;
using test_avserror::Variables;
using test_avserror::with;
using test_media::Folder;
using test_media::Streams;

// The result starts at -1, which matches neither the 0 nor the 1 the tests expect, so an unfilled
// outcome cannot pass for a real one.
struct Outcome {
    int32_t result = -1;
    Variables variables;  // every variable set by the call, in order
    std::vector<test_script::Call> calls;
    long inits = 0, exits = 0;  // AVIFileInit / AVIFileExit calls made by the call
    // Process-wide totals from just before the call, against which the totals stored with each
    // handler call are compared.
    long inits_at_start = 0, exits_at_start = 0;
};

// Keeps one folder and one handler registration for a whole suite. Each test goes through check(),
// which empties the host's events and the handler's log first, so tests in a suite do not see each
// other's calls.
class ScriptCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host::init(hostemu::Host::instance().context(), "");
        folder = new Folder;
        registration = new test_script::Registration;
    }
    // Deleting the registration puts back the earlier ".avs" handler, so suites that run later
    // start from the same state.
    static void TearDownTestSuite() {
        delete registration;
        delete folder;
    }

    static Outcome check(const std::string& path) {
        // Both records must be empty before the call: variables_since(0) reads from the first
        // event, and calls() returns the whole log.
        hostemu::Host::instance().clear();
        test_script::clear_calls();
        Outcome out;
        avifile::LibraryCalls before = avifile::library_calls();
        out.inits_at_start = before.inits;
        out.exits_at_start = before.exits;
        ArgCell cells[2] = {{path.c_str(), 0}, {"not read", 7}};
        out.result = probe::check_script(cells);
        // The counters keep growing from test to test, so the calls made by this check are the
        // difference between the two readings.
        avifile::LibraryCalls after = avifile::library_calls();
        out.inits = after.inits - before.inits;
        out.exits = after.exits - before.exits;
        out.variables = test_avserror::variables_since(0);
        out.calls = test_script::calls();
        return out;
    }

    // AVIFileInit and AVIFileExit once each; every handler call after AVIFileInit and before
    // AVIFileExit; every object released.
    static void expect_balanced(const Outcome& out) {
        EXPECT_EQ(out.inits, 1);
        EXPECT_EQ(out.exits, 1);
        EXPECT_EQ(test_script::live_objects(), 0);
        for (const auto& c : out.calls) {
            // With 4 inits and 4 exits at the start, each handler call must have seen 5 inits and
            // still 4 exits.
            EXPECT_EQ(c.inits_before, out.inits_at_start + 1) << c.what << " before AVIFileInit";
            EXPECT_EQ(c.exits_before, out.exits_at_start) << c.what << " after AVIFileExit";
        }
    }

    static std::vector<std::string> names(const Outcome& out) {
        std::vector<std::string> n;
        for (const auto& c : out.calls) n.push_back(c.what);
        return n;
    }

    static Folder* folder;
    static test_script::Registration* registration;
};
Folder* ScriptCheck::folder = nullptr;
test_script::Registration* ScriptCheck::registration = nullptr;

// after_defaults lists only what follows the three defaults. A stream that is found sets its
// variable a second time, so "velmor.hasvideo" appears first as "0" and later as "1".
struct ScriptCase {
    const char* name;
    std::string script;
    int32_t result;
    Variables after_defaults;
    std::vector<std::string> calls;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Scripts : public ScriptCheck, public ::testing::WithParamInterface<ScriptCase> {};

// The expected logs are joined from these pieces with then(), in the order the calls must happen:
// open and ask for errors, look for video, look for audio, release.
const std::vector<std::string> opened{"open", "file.QueryInterface(clip info)", "clip_info.GetError"};
std::vector<std::string> then(std::vector<std::string> v, const std::vector<std::string>& more) {
    v.insert(v.end(), more.begin(), more.end());
    return v;
}
// The clip information goes before the file it was queried from.
const std::vector<std::string> released{"clip_info.Release", "file.Release"};
const std::vector<std::string> video_found{"file.GetStream(vids)", "stream(vids).Release"};
const std::vector<std::string> audio_found{"file.GetStream(auds)", "stream(auds).Release"};
// No release follows here, because GetStream hands out no object when the stream is missing.
const std::vector<std::string> video_missing{"file.GetStream(vids)"};
const std::vector<std::string> audio_missing{"file.GetStream(auds)"};
const std::string error_text = "Script error: there is no function named \"Foo\" (C:\\clips\\a.avs, line 3)";

TEST_P(Scripts, ResultVariablesAndCalls) {
    const ScriptCase& c = GetParam();
    Outcome out = check(folder->write(std::string(c.name) + ".avs", c.script));
    EXPECT_EQ(out.result, c.result);
    // Comparing whole vectors checks order and repeats as well as values, so an extra or early
    // variable fails the test.
    EXPECT_EQ(out.variables, with(defaults, c.after_defaults));
    EXPECT_EQ(names(out), c.calls);
    expect_balanced(out);
}

// An error stops the check before any GetStream call, even when the script also names streams.
// ErrorWithoutText still sets the message again, to an empty text, whereas NoClipInformation sets
// nothing after the defaults and has no clip information to release.
INSTANTIATE_TEST_SUITE_P(
    Check, Scripts,
    ::testing::Values(
        ScriptCase{"VideoAndAudio", "video\naudio\n", 0, {{"velmor.hasvideo", "1"}, {"velmor.hasaudio", "1"}},
                   then(then(then(opened, video_found), audio_found), released)},
        ScriptCase{"VideoOnly", "video\n", 0, {{"velmor.hasvideo", "1"}},
                   then(then(then(opened, video_found), audio_missing), released)},
        ScriptCase{"AudioOnly", "audio\n", 0, {{"velmor.hasaudio", "1"}},
                   then(then(then(opened, video_missing), audio_found), released)},
        ScriptCase{"NeitherStream", "", 0, {}, then(then(then(opened, video_missing), audio_missing), released)},
        ScriptCase{"Error", "error " + error_text + "\n", 1, {{"velmor.avs_msg", error_text}}, then(opened, released)},
        ScriptCase{"ErrorWinsOverStreams", "video\naudio\nerror bad clip\n", 1, {{"velmor.avs_msg", "bad clip"}},
                   then(opened, released)},
        ScriptCase{"ErrorWithoutText", "error-without-text\n", 1, {{"velmor.avs_msg", ""}}, then(opened, released)},
        ScriptCase{"NoClipInformation", "no-clip-info\nvideo\n", 1, {}, {"open", "file.QueryInterface(clip info)", "file.Release"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The error text is published unchanged up to the 1023 characters the message buffer holds;
// a longer one is cut there, and nothing is written past the buffer.
class LongErrors : public ScriptCheck, public ::testing::WithParamInterface<size_t> {};

TEST_P(LongErrors, CutAt1023Characters) {
    std::string text;
    // The repeating alphabet makes a shifted or damaged text differ from the expected one, which a
    // run of one letter would not show.
    for (size_t i = 0; text.size() < GetParam(); ++i) text += static_cast<char>('a' + i % 26);
    Outcome out = check(folder->write("long.avs", "error " + text + "\n"));
    EXPECT_EQ(out.result, 1);
    // Three defaults and then the message. This is an ASSERT because index 3 is read next.
    ASSERT_EQ(out.variables.size(), 4u);
    EXPECT_EQ(out.variables[3].first, "velmor.avs_msg");
    // A text of 1022 or 1023 characters passes whole; one of 1024 loses its last character.
    EXPECT_EQ(out.variables[3].second, text.substr(0, 1023));
    expect_balanced(out);
}

// The first four lengths lie on both sides of the limit, and the last two go far beyond it.
INSTANTIATE_TEST_SUITE_P(Lengths, LongErrors, ::testing::Values(1022, 1023, 1024, 1025, 5000, 70000));

TEST(PublishScriptMessage, JoinsThreeTextsAndCutsAtTheBuffer) {
    // This test does not use the fixture, so it has to set up the host itself.
    host::init(hostemu::Host::instance().context(), "");
    hostemu::Host::instance().clear();
    probe::publish_script_message("ab", "", "cd");
    EXPECT_EQ(hostemu::Host::instance().variable("velmor.avs_msg"), "abcd");
    std::string half(600, 'x'), other(600, 'y');
    probe::publish_script_message(half.c_str(), other.c_str(), "z");
    // The first text fills 600 of the 1023 characters, which leaves 423 for the second and none
    // for the "z".
    EXPECT_EQ(hostemu::Host::instance().variable("velmor.avs_msg"), half + other.substr(0, 423));
}

// Files that never reach a script handler: the defaults stand and the result is 1.
struct FileCase {
    const char* name;
    // A function rather than a path, because the case list is built without the folder, which
    // exists only once the suite has been set up.
    std::string (*make)(const Folder&);
};
void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class NotScripts : public ScriptCheck, public ::testing::WithParamInterface<FileCase> {};

TEST_P(NotScripts, DefaultsOnlyAndResultOne) {
    std::string path = GetParam().make(*folder);
    // make_avi returns an empty path when ffmpeg fails; stopping here keeps that from looking like
    // a result of the check.
    ASSERT_FALSE(path.empty());
    Outcome out = check(path);
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.variables, defaults);
    // MissingPath ends in ".avs" and still must leave the log empty, so a missing file has to be
    // turned away before the handler's open is called.
    EXPECT_TRUE(out.calls.empty());
    // Even when nothing opens, AVIFileInit and AVIFileExit must each have been called once.
    expect_balanced(out);
}

INSTANTIATE_TEST_SUITE_P(
    Check, NotScripts,
    ::testing::Values(
        FileCase{"MissingPath", [](const Folder& f) { return f.path("no such script.avs"); }},
        FileCase{"UnknownType", [](const Folder& f) { return f.write("notes.txt", "video\naudio\n"); }},
        FileCase{"AviVideoAndAudio", [](const Folder& f) { return test_media::make_avi(f, "va.avi", Streams::video_and_audio); }},
        FileCase{"AviVideoOnly", [](const Folder& f) { return test_media::make_avi(f, "v.avi", Streams::video_only); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
