// The probe's call sequences and published values, against the scriptable fake.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "graph/graph.h"
#include "host/host.h"
#include "hostemu.h"
#include "platform/fake/fake_media.h"
#include "probe/media_info.h"

namespace {

using probe::AspectStep;
using Vars = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::string>;

// The values published before anything is read, in the order the tests compare them. Expected
// results are built as this table followed by what the run found, so a variable that was read
// appears twice, first with its default.
const Vars defaults_on = {{"velmor.dx_dur", "0"},        {"velmor.dx_width", "0"},
                          {"velmor.dx_height", "0"},     {"velmor.dx_hasaudio", "0"},
                          {"velmor.dx_hasvideo", "0"},   {"velmor.dx_frate", "0"},
                          {"velmor.dx_sarDisplay", "Unknown"}, {"velmor.dx_darDisplay", "Unknown"}};
// Takes the first six entries, which works only while the two ratios stay last in the table above.
// It must also be defined after that table, as objects in one source file are initialised in order
// of definition.
const Vars defaults_off(defaults_on.begin(), defaults_on.begin() + 6);

const Vars& defaults(AspectStep step) { return step == AspectStep::on ? defaults_on : defaults_off; }

// The first list is taken by value, so appending leaves the shared default tables unchanged.
Vars concat(Vars a, const Vars& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs the probe against a scripted fake and looks at two records: the fake's log of calls, and
// the variables in the host's event list. A test sets the script, marks where the run starts,
// calls probe() and then compares both records with what it expects.
class ProbeSequence : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the host side is set up by the time
    // get_media_info publishes through it.
    static void SetUpTestSuite() { host::init(hostemu::Host::instance().context(), "DX_GETINFO S"); }

    void SetUp() override {
        // A file that renders completely, with plain values in every reader.
        fake.script.duration = 83.4;
        // With 720 by 576 and an aspect of 16 by 9 neither component is equal, so both ratios get
        // published: "5 : 4" and "16 : 9".
        fake.script.video_width = 720;
        fake.script.video_height = 576;
        fake.script.avg_time_per_frame = 0.04;
        fake.script.aspect_x = 16;
        fake.script.aspect_y = 9;
        fake.script.volume = -300;
        // The host is one instance shared by the tests, so its list may already hold events from
        // earlier runs; the mark keeps them out of published().
        first_event = hostemu::Host::instance().event_count();
    }

    // Calls the probe function directly, without loading a library. The cell holds the caller's
    // pointer, so the path has to live until the call returns.
    int32_t probe(AspectStep step, const char* path = "/media/clip.mpg") {
        ArgCell cell{path, 0};
        return probe::get_media_info(&cell, step);
    }

    // Keeps repeated names and their order, which lets a test see a default and the value that
    // later replaced it.
    Vars published() const {
        Vars out;
        for (const auto& e : hostemu::Host::instance().events_since(first_event))
            if (e.kind == hostemu::Event::Kind::variable) out.emplace_back(e.name, e.value);
        return out;
    }

    // What the run ends with once RenderFile was reached or not: the releases, reverse order.
    static Calls releases(AspectStep step) {
        // IBasicVideo2 is queried last and so released first; the graph builder, from which the
        // others were obtained, goes last.
        Calls out;
        if (step == AspectStep::on) out.push_back("IBasicVideo2::Release");
        for (const char* i : {"IBasicVideo", "IBasicAudio", "IMediaPosition", "IGraphBuilder"})
            out.push_back(std::string(i) + "::Release");
        return out;
    }

    // The script stays in force across the loops inside a test; clear_log() empties the call log
    // but leaves the scripted values. A loop that scripts a failure must therefore overwrite or
    // clear the previous one.
    fake::Session fake;
    size_t first_event = 0;
};

const char* step_name(AspectStep s) { return s == AspectStep::on ? "on" : "off"; }

TEST_F(ProbeSequence, CompleteRunCallsEachStepInOrderAndPublishesWhatItRead) {
    for (AspectStep step : {AspectStep::on, AspectStep::off}) {
        SCOPED_TRACE(step_name(step));
        fake.clear_log();
        // Both records are reset for the second pass, as the loop reuses one fixture and the
        // comparisons below are against complete lists.
        first_event = hostemu::Host::instance().event_count();
        EXPECT_EQ(probe(step), 0);

        // The interfaces are queried before the file is rendered, so a missing one ends the run
        // without opening the file. The readers follow the render, and CoUninitialize comes after
        // the last release, since COM objects must not be used once COM is closed.
        Calls expected = {"CoInitialize(null)", "CoCreateInstance(CLSID_FilterGraph, null, 3, IID_IGraphBuilder)",
                          "IGraphBuilder::QueryInterface(IID_IMediaPosition)",
                          "IGraphBuilder::QueryInterface(IID_IBasicAudio)",
                          "IGraphBuilder::QueryInterface(IID_IBasicVideo)"};
        if (step == AspectStep::on) expected.push_back("IGraphBuilder::QueryInterface(IID_IBasicVideo2)");
        for (const char* c : {"IGraphBuilder::RenderFile(\"/media/clip.mpg\", null)", "IMediaPosition::get_Duration",
                              "IBasicAudio::get_Volume", "IBasicVideo::GetVideoSize", "IBasicVideo::get_AvgTimePerFrame"})
            expected.push_back(c);
        if (step == AspectStep::on) expected.push_back("IBasicVideo2::GetPreferredAspectRatio");
        for (const auto& r : releases(step)) expected.push_back(r);
        expected.push_back("CoUninitialize");
        EXPECT_EQ(fake.calls(), expected);
        // Checked apart from the log, to show that the references taken and given back balance.
        EXPECT_EQ(fake.live_references(), 0);

        Vars found = {{"velmor.dx_dur", "83.400000"}, {"velmor.dx_hasaudio", "1"}, {"velmor.dx_hasvideo", "1"},
                      {"velmor.dx_width", "720"},     {"velmor.dx_height", "576"}, {"velmor.dx_frate", "25.000"}};
        if (step == AspectStep::on) {
            found.emplace_back("velmor.dx_sarDisplay", "5 : 4");
            found.emplace_back("velmor.dx_darDisplay", "16 : 9");
        }
        EXPECT_EQ(published(), concat(defaults(step), found));
    }
}

// The five accepted render results go on to the readers; every other result, success codes
// included, ends the probe with 1 and only the defaults.
TEST_F(ProbeSequence, OnlyTheFiveRenderResultsCountAsRendered) {
    // The table holds success codes that must be refused, such as S_FALSE, so a plain SUCCEEDED()
    // test in place of the list would fail here.
    const struct {
        HRESULT result;
        bool accepted;
    } cases[] = {
        {S_OK, true},
        {VFW_S_DUPLICATE_NAME, true},
        {VFW_S_PARTIAL_RENDER, true},
        {VFW_S_VIDEO_NOT_RENDERED, true},
        {VFW_S_AUDIO_NOT_RENDERED, true},
        {S_FALSE, false},
        {make_hresult(0x00000002), false},
        {VFW_S_STATE_INTERMEDIATE, false},
        {make_hresult(0x00040243), false},
        {make_hresult(0x00040256), false},
        {make_hresult(0x00040259), false},
        {make_hresult(0x0004022C), false},
        {make_hresult(0x7FFFFFFF), false},
        {E_FAIL, false},
        {VFW_E_CANNOT_RENDER, false},
        {VFW_E_UNSUPPORTED_STREAM, false},
        {HRESULT_FILE_NOT_FOUND, false},
    };
    for (AspectStep step : {AspectStep::on, AspectStep::off}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << step_name(step) << " 0x" << std::hex << uint32_t(c.result));
            // Tests the predicate by itself, then the same code through a whole run, so a failure
            // shows which of the two disagrees.
            EXPECT_EQ(graph::render_result_accepted(c.result), c.accepted);
            fake.script.results["IGraphBuilder::RenderFile"] = c.result;
            fake.clear_log();
            first_event = hostemu::Host::instance().event_count();
            EXPECT_EQ(probe(step), c.accepted ? 0 : 1);
            Calls calls = fake.calls();
            auto render = std::find(calls.begin(), calls.end(), "IGraphBuilder::RenderFile(\"/media/clip.mpg\", null)");
            // The search must succeed before the iterator is used, as the checks below read from
            // the position after it.
            ASSERT_NE(render, calls.end());
            if (c.accepted) {
                EXPECT_EQ(*(render + 1), "IMediaPosition::get_Duration");
                EXPECT_GT(published().size(), defaults(step).size());
            } else {
                // After a refused render no reader may be called: what follows is just the
                // releases and CoUninitialize.
                Calls tail(render + 1, calls.end());
                Calls expected = releases(step);
                expected.push_back("CoUninitialize");
                EXPECT_EQ(tail, expected);
                EXPECT_EQ(published(), defaults(step));
            }
            EXPECT_EQ(fake.live_references(), 0);
        }
    }
}

// The first query that does not give S_OK stops the queries; what is held is released in
// reverse order, and nothing but the defaults is published.
TEST_F(ProbeSequence, FirstFailingQueryStopsTheLaterOnes) {
    const std::vector<std::string> order = {"IMediaPosition", "IBasicAudio", "IBasicVideo", "IBasicVideo2"};
    for (AspectStep step : {AspectStep::on, AspectStep::off}) {
        // With the aspect step off IBasicVideo2 is not queried, so there are three queries that
        // can fail instead of four.
        size_t queried = step == AspectStep::on ? 4 : 3;
        for (size_t failing = 0; failing < queried; ++failing) {
            for (HRESULT result : {E_NOINTERFACE, E_FAIL, S_FALSE}) {
                SCOPED_TRACE(testing::Message() << step_name(step) << " " << order[failing] << " 0x" << std::hex
                                                << uint32_t(result));
                // Drops the failure of the previous pass; left in place, an earlier interface
                // would keep stopping the queries before the one under test.
                fake.script.query.clear();
                fake.script.query[order[failing]] = result;
                fake.clear_log();
                first_event = hostemu::Host::instance().event_count();
                EXPECT_EQ(probe(step), 1);

                Calls expected = {"CoInitialize(null)",
                                  "CoCreateInstance(CLSID_FilterGraph, null, 3, IID_IGraphBuilder)"};
                // The bound includes the failing query itself, because it is still logged.
                for (size_t i = 0; i <= failing; ++i)
                    expected.push_back("IGraphBuilder::QueryInterface(IID_" + order[i] + ")");
                // A success code other than S_OK still handed out the interface: it is held.
                size_t held = SUCCEEDED(result) ? failing + 1 : failing;
                // Counts down without letting the unsigned index go below zero. If IBasicAudio
                // gives S_FALSE, held is 2 and the order is IBasicAudio, IMediaPosition; with
                // E_FAIL held is 1 and only IMediaPosition is released. When the first query fails
                // outright the loop does nothing.
                for (size_t i = held; i-- > 0;) expected.push_back(order[i] + "::Release");
                expected.push_back("IGraphBuilder::Release");
                expected.push_back("CoUninitialize");
                EXPECT_EQ(fake.calls(), expected);
                EXPECT_EQ(published(), defaults(step));
                EXPECT_EQ(fake.live_references(), 0);
            }
        }
    }
}

// Only S_OK counts as a created graph. S_FALSE ends the probe as well, but an interface came with
// it and must be released before COM is closed.
TEST_F(ProbeSequence, GraphManagerThatCannotBeCreatedEndsTheProbe) {
    for (HRESULT result : {REGDB_E_CLASSNOTREG, E_OUTOFMEMORY, S_FALSE}) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << uint32_t(result));
        fake.script.co_create_instance = result;
        fake.clear_log();
        first_event = hostemu::Host::instance().event_count();
        EXPECT_EQ(probe(AspectStep::on), 1);
        Calls expected = {"CoInitialize(null)", "CoCreateInstance(CLSID_FilterGraph, null, 3, IID_IGraphBuilder)"};
        if (SUCCEEDED(result)) expected.push_back("IGraphBuilder::Release");
        expected.push_back("CoUninitialize");
        EXPECT_EQ(fake.calls(), expected);
        EXPECT_EQ(published(), defaults_on);
        EXPECT_EQ(fake.live_references(), 0);
    }
}

// Exactly one CoUninitialize for a CoInitialize that gave S_OK or S_FALSE, none after a failed
// one; a failed CoInitialize does not stop the probe.
TEST_F(ProbeSequence, EachSuccessfulComInitialisationIsUndoneOnce) {
    // Creation is varied along with initialisation to show that the closing call depends on the
    // first result alone. The code 0x00000002 is a success by its sign and still earns no
    // CoUninitialize.
    const struct {
        HRESULT initialise;
        HRESULT create;
        int uninitialise;
    } cases[] = {
        {S_OK, S_OK, 1},           {S_FALSE, S_OK, 1},          {RPC_E_CHANGED_MODE, S_OK, 0},
        {E_INVALIDARG, S_OK, 0},   {E_OUTOFMEMORY, S_OK, 0},    {S_OK, REGDB_E_CLASSNOTREG, 1},
        {S_FALSE, E_FAIL, 1},      {RPC_E_CHANGED_MODE, E_FAIL, 0},
        {make_hresult(0x00000002), S_OK, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "0x" << uint32_t(c.initialise) << " 0x" << uint32_t(c.create));
        fake.script.co_initialize = c.initialise;
        fake.script.co_create_instance = c.create;
        fake.clear_log();
        // The return value is left unchecked here, since these cases are about the balance of the
        // COM calls.
        probe(AspectStep::on);
        Calls calls = fake.calls();
        EXPECT_EQ(calls.front(), "CoInitialize(null)");
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoInitialize(null)"), 1);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoUninitialize"), c.uninitialise);
        if (c.uninitialise) {
            EXPECT_EQ(calls.back(), "CoUninitialize");
        }
        // Creation comes second in every case, including those where CoInitialize failed.
        EXPECT_EQ(calls[1], "CoCreateInstance(CLSID_FilterGraph, null, 3, IID_IGraphBuilder)");
    }
}

// In the reading steps only exactly S_OK counts: the values that came with any other result
// (the fake writes them) are not published, and the other steps go on.
TEST_F(ProbeSequence, ReadingStepsCountOnlyExactlySokAsSuccess) {
    const Vars all = {{"velmor.dx_dur", "83.400000"}, {"velmor.dx_hasaudio", "1"}, {"velmor.dx_hasvideo", "1"},
                      {"velmor.dx_width", "720"},     {"velmor.dx_height", "576"}, {"velmor.dx_frate", "25.000"},
                      {"velmor.dx_sarDisplay", "5 : 4"}, {"velmor.dx_darDisplay", "16 : 9"}};
    // Builds an expected list by leaving out the named variables and keeping the order of the
    // rest, so each case states only what its failing step removes.
    auto without = [&](std::initializer_list<const char*> names) {
        Vars out;
        for (const auto& v : all)
            if (std::find_if(names.begin(), names.end(), [&](const char* n) { return v.first == n; }) == names.end())
                out.push_back(v);
        return out;
    };
    const struct {
        const char* method;
        Vars found;
    } cases[] = {
        {"IMediaPosition::get_Duration", without({"velmor.dx_dur"})},
        {"IBasicAudio::get_Volume", without({"velmor.dx_hasaudio"})},
        // No size read: 0 by 0 gives no frame ratio, and the display ratio differs from 0 by 0.
        {"IBasicVideo::GetVideoSize",
         without({"velmor.dx_hasvideo", "velmor.dx_width", "velmor.dx_height", "velmor.dx_sarDisplay"})},
        {"IBasicVideo::get_AvgTimePerFrame", without({"velmor.dx_frate"})},
        {"IBasicVideo2::GetPreferredAspectRatio", without({"velmor.dx_darDisplay"})},
    };
    for (const auto& c : cases) {
        for (HRESULT result : {S_FALSE, make_hresult(0x00040237), E_FAIL, E_NOINTERFACE}) {
            SCOPED_TRACE(testing::Message() << c.method << " 0x" << std::hex << uint32_t(result));
            // Leaves one failing reader at a time; otherwise the methods of earlier cases would go
            // on failing too.
            fake.script.results.clear();
            fake.script.results[c.method] = result;
            first_event = hostemu::Host::instance().event_count();
            // A reader that fails does not change the result: once the file is rendered the probe
            // returns 0.
            EXPECT_EQ(probe(AspectStep::on), 0);
            EXPECT_EQ(published(), concat(defaults_on, c.found));
        }
    }
}

TEST_F(ProbeSequence, RatiosAndRatesFollowTheReadValues) {
    // A null text means the variable is not published a second time and keeps its default. The
    // rate is the inverse of the time per frame: 1 / 0.0333667 gives "29.970". For 8 by -6 the
    // remainders are 2 and 0, so the display ratio is "4 : -3".
    const struct {
        LONG width, height, aspect_x, aspect_y;
        double time_per_frame, duration;
        const char *sar, *dar, *frate, *dur;
    } cases[] = {
        {720, 576, 16, 9, 0.04, 5400.0, "5 : 4", "16 : 9", "25.000", "5400.000000"},
        {1920, 1080, 1920, 1080, 0.0333667, 1.5, "16 : 9", nullptr, "29.970", "1.500000"},
        // One equal component keeps the display ratio unknown.
        {720, 576, 720, 405, 1.0 / 24, 0.0, "5 : 4", nullptr, "24.000", "0.000000"},
        {720, 576, 1024, 576, 0.04, 2.0, "5 : 4", nullptr, "25.000", "2.000000"},
        {720, 480, 32, 27, 1001.0 / 30000, 10.01, "3 : 2", "32 : 27", "29.970", "10.010000"},
        // A time per frame of 0 has no finite rate: the default stays.
        {640, 480, 4, 3, 0.0, 1.0, "4 : 3", "4 : 3", nullptr, "1.000000"},
        {0, 0, 0, 0, -0.0, 1.0, nullptr, nullptr, nullptr, "1.000000"},
        {-4, 6, 8, -6, 0.5, 1.0, "-2 : 3", "4 : -3", "2.000", "1.000000"},
        {INT32_MIN, -1, -1, INT32_MIN, 0.5, 1.0, "2147483648 : 1", "1 : 2147483648", "2.000", "1.000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.aspect_x << ":" << c.aspect_y);
        fake.script.video_width = c.width;
        fake.script.video_height = c.height;
        fake.script.aspect_x = c.aspect_x;
        fake.script.aspect_y = c.aspect_y;
        fake.script.avg_time_per_frame = c.time_per_frame;
        fake.script.duration = c.duration;
        first_event = hostemu::Host::instance().event_count();
        EXPECT_EQ(probe(AspectStep::on), 0);
        // Sizes are expected as plain signed decimals, so a width of -4 is published as "-4" and
        // not rejected.
        Vars found = {{"velmor.dx_dur", c.dur},
                      {"velmor.dx_hasaudio", "1"},
                      {"velmor.dx_hasvideo", "1"},
                      {"velmor.dx_width", std::to_string(c.width)},
                      {"velmor.dx_height", std::to_string(c.height)}};
        // The optional entries are appended in publication order, because the whole list is
        // compared.
        if (c.frate) found.emplace_back("velmor.dx_frate", c.frate);
        if (c.sar) found.emplace_back("velmor.dx_sarDisplay", c.sar);
        if (c.dar) found.emplace_back("velmor.dx_darDisplay", c.dar);
        EXPECT_EQ(published(), concat(defaults_on, found));
    }
}

// "%lf" of any duration is published whole, however many digits it has.
TEST_F(ProbeSequence, LongestDurationTextIsPublishedWhole) {
    fake.script.duration = 1e300;
    EXPECT_EQ(probe(AspectStep::off), 0);
    char expected[400];
    std::snprintf(expected, sizeof expected, "%lf", 1e300);
    // Makes sure the sample really is long: 1e300 prints 301 digits, a point and six decimals, 308
    // characters, which fit in the 400 above.
    ASSERT_GT(std::strlen(expected), 300u);
    // With the aspect step off the defaults fill places 0 to 5, so place 6 is the first value
    // read, the duration.
    EXPECT_EQ(published()[6], (std::pair<std::string, std::string>("velmor.dx_dur", expected)));
}

// The path reaches RenderFile byte for byte as code units; a path longer than 255 bytes is
// refused before COM is touched.
TEST_F(ProbeSequence, PathIsWidenedByteForByteAndLongPathsAreRefused) {
    std::string high = "/media/\x80\xA9\xE9\xFF.mpg";
    EXPECT_EQ(probe(AspectStep::on, high.c_str()), 0);
    std::u16string expected;
    // Going through unsigned char avoids sign extension: the byte E9 must become 0x00E9, where a
    // signed char would give 0xFFE9.
    for (unsigned char b : high) expected.push_back(char16_t(b));
    EXPECT_EQ(fake.last_render_path, expected);

    // A slash and 254 letters make exactly 255 bytes, the longest path accepted; one more letter
    // below crosses the limit.
    std::string longest = "/" + std::string(254, 'a');
    fake.clear_log();
    EXPECT_EQ(probe(AspectStep::on, longest.c_str()), 0);
    EXPECT_EQ(fake.last_render_path, std::u16string(longest.begin(), longest.end()));

    for (AspectStep step : {AspectStep::on, AspectStep::off}) {
        std::string too_long = longest + "b";
        fake.clear_log();
        first_event = hostemu::Host::instance().event_count();
        EXPECT_EQ(probe(step, too_long.c_str()), 1);
        // The log must be wholly empty, without even CoInitialize, yet the defaults are still
        // published.
        EXPECT_TRUE(fake.calls().empty());
        EXPECT_EQ(published(), defaults(step));
    }
}

}  // namespace
