// Over 400 lines: every call sequence of both players against one scriptable fake, as one table.
// The players' call sequences and published values, against the scriptable fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "hostemu.h"
#include "platform/fake/fake_media.h"
#include "player/audio_player.h"
#include "player/video_player.h"

namespace {

using Vars = std::vector<std::pair<std::string, std::string>>;
using Calls = std::vector<std::string>;
using Export = int32_t (*)(const ArgCell*);

// What the two players have in common, so that one table covers both.
struct Player {
    const char* name;
    // All nine exports share one signature, so any of them can go through the fixture's call()
    // helper and the tests can loop over both players.
    Export open, close, play, pause, stop, state, getdur, getpos, setpos;
    // The position in this list matters twice: the queries run forwards through it and the
    // releases run backwards. An index is also the number of interfaces already held when that
    // query is made.
    std::vector<std::string> interfaces;  // queried after IGraphBuilder, in order
    const char *state_var, *dur_var, *pos_var;
    // Only an explicit close makes these calls. Opening over an open graph goes straight to the
    // releases, so that test leaves the prefix out.
    Calls close_prefix;  // calls that close makes before the releases
};

// The initialiser goes by position, and the nine exports have the same type, so two swapped
// entries would still compile. Keep them in the order of the fields.
const Player video = {"video",
                      player::dxv_open,
                      player::dxv_close,
                      player::dxv_play,
                      player::dxv_pause,
                      player::dxv_stop,
                      player::dxv_state,
                      player::dxv_getdur,
                      player::dxv_getpos,
                      player::dxv_setpos,
                      {"IMediaControl", "IMediaEvent", "IVideoWindow", "IBasicVideo", "IMediaPosition"},
                      "velmor.dxv_state",
                      "velmor.dxv_dur",
                      "velmor.dxv_pos",
                      {"IVideoWindow::put_FullScreenMode(0)"}};
// The audio player asks for IBasicAudio where the video player has IVideoWindow and IBasicVideo,
// which makes four interfaces against five. It has no full screen to leave, hence the empty close
// prefix.
const Player audio = {"audio",
                      player::dxa_open,
                      player::dxa_close,
                      player::dxa_play,
                      player::dxa_pause,
                      player::dxa_stop,
                      player::dxa_state,
                      player::dxa_getdur,
                      player::dxa_getpos,
                      player::dxa_setpos,
                      {"IMediaControl", "IMediaEvent", "IBasicAudio", "IMediaPosition"},
                      "velmor.dxa_state",
                      "velmor.dxa_dur",
                      "velmor.dxa_pos",
                      {}};
const Player* const players[] = {&video, &audio};

// This must match the fake's log entry character for character, because the tests compare whole
// lists of calls as strings.
const char* const created = "CoCreateInstance(CLSID_FilterGraph, null, 3, IID_IGraphBuilder)";
// The path is the default one of the fixture's open(). A test that opens another path cannot
// compare its log with open_calls().
const char* const rendered = "IGraphBuilder::RenderFile(\"/media/clip.avi\", null)";

// Builds the whole log of a successful open that sets up no window: eight entries for video (two,
// five queries, one render) and seven for audio. A positive owner adds window_calls() after these.
Calls open_calls(const Player& p) {
    Calls out = {"CoInitialize(null)", created};
    for (const auto& i : p.interfaces) out.push_back("IGraphBuilder::QueryInterface(IID_" + i + ")");
    out.push_back(rendered);
    return out;
}

// Releases of the first `held` interfaces in reverse order, then the graph builder's.
Calls releases(const Player& p, size_t held) {
    Calls out;
    // The test reads the index before lowering it, so the unsigned counter stops at zero without
    // wrapping. With `held` 2 the loop gives IMediaEvent and then IMediaControl; with 0 it gives
    // nothing, and only the graph builder's release remains.
    for (size_t i = held; i-- > 0;) out.push_back(p.interfaces[i] + "::Release");
    out.push_back("IGraphBuilder::Release");
    return out;
}

// The owner appears in two of the six calls, printed as a signed decimal number: 0x00400001 is
// expected as 4194305 and -7 as -7.
Calls window_calls(long long owner) {
    std::string o = std::to_string(owner);
    return {"IVideoWindow::put_Owner(" + o + ")",         "IVideoWindow::put_WindowStyle(0x50000000)",
            "IVideoWindow::put_MessageDrain(" + o + ")",  "IVideoWindow::SetWindowForeground(0)",
            "IVideoWindow::put_Visible(-1)",              "IVideoWindow::put_Caption(\"QUILMO CHILD\")"};
}

// Joins expected sequences. The left side is taken by value, so a named list used there stays
// unchanged. A bare braced list cannot be an operand of +, which is why the tests spell out
// Calls{...}.
Calls operator+(Calls a, const Calls& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each test gets a new fake session, which logs the COM calls and answers them from its script.
// The host emulator is one shared instance whose events pile up across tests. A test therefore
// arranges the script, calls mark(), runs an export, and compares fake.calls() and published()
// with what it expects since the mark.
class PlayerSequence : public ::testing::Test {
protected:
    // Runs once before the first test. It connects the players to the same host instance that
    // published() reads its events from.
    static void SetUpTestSuite() { host::init(hostemu::Host::instance().context(), "DXV_OPEN SN"); }

    // Width and height differ, so publishing them the wrong way round would show. The mark comes
    // last, so that each test starts with an empty log and no earlier events.
    void SetUp() override {
        fake.script.duration = 83.4;
        fake.script.video_width = 720;
        fake.script.video_height = 576;
        fake.script.volume = -300;
        mark();
    }
    // The open graph belongs to the players and not to the fixture, so it would carry over into
    // the next test. Both closes run while the fake member still exists, and their results are
    // ignored because often nothing is open. They get a null cell pointer here, so close must not
    // read its cells.
    void TearDown() override {
        player::dxv_close(nullptr);
        player::dxa_close(nullptr);
    }

    // Starts a new stretch of observation. The fake's log is emptied, but the host's events are
    // kept, so their count is remembered as the starting point. Graph numbers survive a mark:
    // later calls_of() lookups still use them.
    void mark() {
        fake.clear_log();
        first_event = hostemu::Host::instance().event_count();
    }
    // Returns the variables set since the last mark, in order and with repeats. The state query
    // depends on that, since it sets the same variable up to three times.
    Vars published() const {
        Vars out;
        for (const auto& e : hostemu::Host::instance().events_since(first_event))
            if (e.kind == hostemu::Event::Kind::variable) out.emplace_back(e.name, e.value);
        return out;
    }
    // Pads the arguments to four cells, the most that any export here is given, so one that reads
    // its fourth cell stays inside the array. A lone {nullptr, 5} arrives as 5, 0, 0, 0 with null
    // texts. The array lives only as long as the call.
    static int32_t call(Export fn, std::vector<ArgCell> cells = {}) {
        cells.resize(4, ArgCell{nullptr, 0});
        return fn(cells.data());
    }
    // The first cell carries the path and the second the owner number. The default of 0 means that
    // no window is set up, so the log is exactly open_calls().
    static int32_t open(const Player& p, const char* path = "/media/clip.avi", int32_t number = 0) {
        return call(p.open, {{path, 0}, {nullptr, number}});
    }

    // Being a member, the session is made anew for each test and is destroyed only after TearDown
    // has closed both players.
    fake::Session fake;
    size_t first_event = 0;
};

// For video the close must log eight entries: leaving full screen, five interface releases, the
// graph builder's release and CoUninitialize. No reference may stay alive, nothing is published,
// and a second close returns 1.
TEST_F(PlayerSequence, OpenAndCloseCallEachStepInOrder) {
    for (const Player* p : players) {
        SCOPED_TRACE(p->name);
        mark();
        EXPECT_EQ(open(*p), 0);
        EXPECT_EQ(fake.calls(), open_calls(*p));
        mark();
        EXPECT_EQ(call(p->close), 0);
        EXPECT_EQ(fake.calls(), p->close_prefix + releases(*p, p->interfaces.size()) + Calls{"CoUninitialize"});
        EXPECT_EQ(fake.live_references(), 0);
        EXPECT_TRUE(published().empty());
        EXPECT_EQ(call(p->close), 1);
    }
}

// The owner number decides whether the window is set up at open; the set-up's results are
// not examined. The audio player never reads its second cell.
TEST_F(PlayerSequence, OwnerAtOpenSetsUpTheWindowOnlyWhenPositive) {
    const struct {
        int32_t owner;
        bool window;
    } cases[] = {{0, false}, {-1, false}, {INT_MIN, false}, {1, true}, {0x01200007, true}, {INT_MAX, true}};
    // With E_FAIL from each window call the open must still return 0 and log all six of them, so a
    // failing call may not cut the set-up short.
    for (HRESULT window_result : {S_OK, E_FAIL}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.owner << " 0x" << std::hex << uint32_t(window_result));
            for (const char* m : {"put_Owner", "put_WindowStyle", "put_MessageDrain", "SetWindowForeground",
                                  "put_Visible", "put_Caption"})
                fake.script.results[std::string("IVideoWindow::") + m] = window_result;
            // The graphs of the previous case have to go before the mark, or their releases would
            // stand at the head of the next open's log. On the first pass nothing is open, so the
            // results are not checked.
            call(video.close);
            call(audio.close);
            mark();
            EXPECT_EQ(open(video, "/media/clip.avi", c.owner), 0);
            // Owner 0x01200007, for example, must add put_Owner(18874375) and the five calls after
            // it, while 0, -1 and INT_MIN must add nothing.
            EXPECT_EQ(fake.calls(), open_calls(video) + (c.window ? window_calls(c.owner) : Calls{}));
            mark();
            EXPECT_EQ(open(audio, "/media/clip.avi", c.owner), 0);
            EXPECT_EQ(fake.calls(), open_calls(audio));
        }
    }
}

// Without an open file the call returns 1 and touches nothing. With one, it makes the same six
// calls as an open with an owner, but also for 0 and -7, which the open itself would ignore.
TEST_F(PlayerSequence, OpenWindowAttachesWithoutTestingTheHandle) {
    EXPECT_EQ(call(player::dxv_openwindow, {{nullptr, 5}}), 1);
    EXPECT_TRUE(fake.calls().empty());
    ASSERT_EQ(open(video), 0);
    for (int32_t owner : {0x00400001, 0, -7}) {
        mark();
        EXPECT_EQ(call(player::dxv_openwindow, {{nullptr, owner}}), 0);
        EXPECT_EQ(fake.calls(), window_calls(owner));
    }
}

// Each failing step of the open releases what is held, in reverse order, undoes the
// CoInitialize and leaves nothing open.
TEST_F(PlayerSequence, EveryFailingOpenStepCleansUp) {
    for (const Player* p : players) {
        struct Case {
            std::string what;
            // The functions run later, in the loop over the cases, so they capture their values by
            // copy.
            std::function<void(fake::Script&)> arrange;
            Calls tail;  // after CoInitialize
        };
        // The table is built in code because the interface lists differ. Video gets 19 cases
        // (three for creation, two for each of five queries, six for rendering) and audio 17.
        std::vector<Case> cases;
        for (HRESULT r : {REGDB_E_CLASSNOTREG, E_OUTOFMEMORY})
            cases.push_back({"create", [r](fake::Script& s) { s.co_create_instance = r; }, {created}});
        // A success code other than S_OK still hands out a graph, which is released.
        cases.push_back({"create S_FALSE", [](fake::Script& s) { s.co_create_instance = S_FALSE; },
                         {created, "IGraphBuilder::Release"}});
        for (size_t i = 0; i < p->interfaces.size(); ++i) {
            // E_NOINTERFACE leaves nothing to release for the query that failed, whereas S_FALSE
            // still hands out an interface. If the IMediaEvent query (index 1) fails, the first
            // code expects releases from IMediaControl on, and the second expects
            // IMediaEvent::Release before that.
            for (HRESULT r : {E_NOINTERFACE, S_FALSE}) {
                Calls tail = {created};
                for (size_t j = 0; j <= i; ++j) tail.push_back("IGraphBuilder::QueryInterface(IID_" + p->interfaces[j] + ")");
                std::string name = p->interfaces[i];
                cases.push_back({"query " + name, [name, r](fake::Script& s) { s.query[name] = r; },
                                 tail + releases(*p, r == S_FALSE ? i + 1 : i)});
            }
        }
        // Some of these are success codes, yet each must fail the open: a render result is judged
        // by a list of accepted codes and not by its sign. By this step all interfaces are held,
        // so all are released.
        for (HRESULT r : {S_FALSE, make_hresult(0x00040243), VFW_S_STATE_INTERMEDIATE, E_FAIL, VFW_E_CANNOT_RENDER,
                          HRESULT_FILE_NOT_FOUND}) {
            Calls tail = open_calls(*p);
            // The comparison below puts CoInitialize in front of every tail, so it is dropped here
            // to avoid counting it twice.
            tail.erase(tail.begin());
            cases.push_back({"render", [r](fake::Script& s) { s.results["IGraphBuilder::RenderFile"] = r; },
                             tail + releases(*p, p->interfaces.size())});
        }
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p->name) + " " + c.what);
            // Starts from the default script again; otherwise the failure arranged by the case
            // before would still be in force.
            fake.script = fake::Script{};
            c.arrange(fake.script);
            mark();
            // The owner is positive on purpose: a window set-up made in spite of the failure would
            // show up as extra IVideoWindow calls.
            EXPECT_EQ(open(*p, "/media/clip.avi", 3), 1);
            EXPECT_EQ(fake.calls(), Calls{"CoInitialize(null)"} + c.tail + Calls{"CoUninitialize"});
            EXPECT_EQ(fake.live_references(), 0);
            mark();
            EXPECT_EQ(call(p->play), 1);
            EXPECT_EQ(call(p->close), 1);
            EXPECT_TRUE(fake.calls().empty());
        }
    }
}

// Nothing is closed between the codes, so every open after a player's first also replaces a graph
// that is still open. The play that follows shows that the new graph is really held.
TEST_F(PlayerSequence, OnlyTheAcceptedRenderResultsOpen) {
    for (const Player* p : players) {
        for (HRESULT r : {S_OK, VFW_S_DUPLICATE_NAME, VFW_S_PARTIAL_RENDER, VFW_S_VIDEO_NOT_RENDERED,
                          VFW_S_AUDIO_NOT_RENDERED}) {
            SCOPED_TRACE(testing::Message() << p->name << " 0x" << std::hex << uint32_t(r));
            fake.script.results["IGraphBuilder::RenderFile"] = r;
            EXPECT_EQ(open(*p), 0);
            EXPECT_EQ(call(p->play), 0);
        }
    }
}

// A CoInitialize that fails does not stop the open, and its release makes no CoUninitialize.
TEST_F(PlayerSequence, EachSuccessfulComInitialisationIsUndoneOnce) {
    const struct {
        HRESULT initialise;
        bool render_fails;
        // Only S_OK and S_FALSE are paired with a CoUninitialize. The other codes, make_hresult(2)
        // among them, expect none, and the open carries on regardless.
        int uninitialise;
    } cases[] = {{S_OK, false, 1},  {S_FALSE, false, 1},          {RPC_E_CHANGED_MODE, false, 0},
                 {E_FAIL, false, 0}, {make_hresult(2), false, 0}, {S_FALSE, true, 1},
                 {E_OUTOFMEMORY, true, 0}};
    for (const Player* p : players) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << p->name << " 0x" << std::hex << uint32_t(c.initialise) << " "
                                            << c.render_fails);
            fake.script = fake::Script{};
            fake.script.co_initialize = c.initialise;
            if (c.render_fails) fake.script.results["IGraphBuilder::RenderFile"] = E_FAIL;
            mark();
            EXPECT_EQ(open(*p), c.render_fails ? 1 : 0);
            call(p->close);
            // The second close would expose a CoUninitialize made twice. Where rendering failed,
            // the open has already cleaned up and both closes find nothing.
            call(p->close);
            Calls calls = fake.calls();
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoInitialize(null)"), 1);
            EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoUninitialize"), c.uninitialise);
            // Whichever way the graph went, undoing the initialisation comes last; if there is
            // nothing to undo, the log ends with the graph builder's release.
            EXPECT_EQ(calls.back(), c.uninitialise ? "CoUninitialize" : "IGraphBuilder::Release");
        }
    }
}

// Opening again releases the open graph first (without leaving full screen); when the new
// file fails, nothing is open afterwards.
TEST_F(PlayerSequence, OpenWhileOpenReleasesTheEarlierGraphFirst) {
    for (const Player* p : players) {
        for (bool second_fails : {false, true}) {
            SCOPED_TRACE(testing::Message() << p->name << " " << second_fails);
            // The failure set for the previous round is still in the script and would make the
            // first open of this round fail.
            fake.script.results.clear();
            ASSERT_EQ(open(*p), 0);
            // Graphs are numbered from 1 as they are created, so the count right after an open is
            // the number of the newest graph.
            int first = fake.graphs_created();
            if (second_fails) fake.script.results["IGraphBuilder::RenderFile"] = VFW_E_CANNOT_RENDER;
            mark();
            EXPECT_EQ(open(*p), second_fails ? 1 : 0);
            EXPECT_EQ(fake.calls_of(first), releases(*p, p->interfaces.size()));
            Calls calls = fake.calls();
            // The two lookups below would read past the end of a shorter list. For video the six
            // releases take positions 0 to 5, CoUninitialize is at 6 and the new CoInitialize at
            // 7, so at least eight entries are needed.
            ASSERT_GE(calls.size(), p->interfaces.size() + 3);
            EXPECT_EQ(calls[p->interfaces.size() + 1], "CoUninitialize");
            EXPECT_EQ(calls[p->interfaces.size() + 2], "CoInitialize(null)");
            EXPECT_EQ(call(p->play), second_fails ? 1 : 0);
            call(p->close);
            EXPECT_EQ(fake.live_references(), 0);
        }
    }
}

// A path that does not fit the 255-byte path field is refused, not cut: nothing is opened and
// an open graph is closed. Bytes above 0x7F reach the graph as the code units of their value.
TEST_F(PlayerSequence, PathsAreWidenedByteForByteAndLongOnesRefused) {
    for (const Player* p : players) {
        SCOPED_TRACE(p->name);
        std::string longest(255, 'a');
        longest[0] = '/';
        EXPECT_EQ(open(*p, longest.c_str()), 0);
        EXPECT_EQ(fake.last_render_path, std::u16string(longest.begin(), longest.end()));
        mark();
        std::string too_long = longest + "b";
        EXPECT_EQ(open(*p, too_long.c_str()), 1);
        // There is no CoInitialize in this list: the length is checked before COM is started for
        // the new file, though the old graph is still released.
        EXPECT_EQ(fake.calls(), releases(*p, p->interfaces.size()) + Calls{"CoUninitialize"});
        EXPECT_EQ(call(p->play), 1);
        EXPECT_EQ(open(*p, "/m\xE9\xFF\x80.avi"), 0);
        // The code units are written out because a signed char would be sign-extended on the way,
        // turning 0xE9 into 0xFFE9.
        EXPECT_EQ(fake.last_render_path, (std::u16string{u'/', u'm', 0xE9, 0xFF, 0x80, u'.', u'a', u'v', u'i'}));
        EXPECT_EQ(call(p->close), 0);
    }
}

// With nothing open every export but the open returns 1, calls nothing and publishes nothing.
TEST_F(PlayerSequence, EveryExportNeedsAnOpenFile) {
    // The list is kept by hand, so a new export that needs an open file has to be added here. The
    // trace shows only the index, counted from 0.
    const Export exports[] = {player::dxv_close,     player::dxv_fullscreen, player::dxv_state,
                              player::dxv_play,      player::dxv_pause,      player::dxv_stop,
                              player::dxv_putwindow, player::dxv_putsource,  player::dxv_putdestin,
                              player::dxv_getdur,    player::dxv_getpos,     player::dxv_setpos,
                              player::dxv_getsize,   player::dxv_openwindow, player::dxa_close,
                              player::dxa_state,     player::dxa_play,       player::dxa_pause,
                              player::dxa_stop,      player::dxa_getdur,     player::dxa_getpos,
                              player::dxa_setpos,    player::dxa_getvolume,  player::dxa_setvolume};
    for (size_t i = 0; i < std::size(exports); ++i) {
        SCOPED_TRACE(i);
        // The 1 in the first cell is a value that the full-screen export acts on when a file is
        // open, so its refusal here comes from the missing file and not from the argument.
        EXPECT_EQ(call(exports[i], {{nullptr, 1}, {nullptr, 2}, {nullptr, 3}, {nullptr, 4}}), 1);
    }
    EXPECT_TRUE(fake.calls().empty());
    // This includes the size query, which publishes its zeros only when a file is open.
    EXPECT_TRUE(published().empty());
}

// With a file open each export makes its one call, whatever the call answers, and returns 0.
TEST_F(PlayerSequence, EachExportForwardsToItsCall) {
    const struct {
        Export fn;
        std::vector<ArgCell> cells;
        // An empty list means that the argument is ignored: full screen acts on 1 (passed on as
        // -1) and 0, while 2 and -1 make no call and still return 0.
        Calls calls;
    } cases[] = {
        {player::dxv_play, {}, {"IMediaControl::Run"}},
        {player::dxv_pause, {}, {"IMediaControl::Pause"}},
        {player::dxv_stop, {}, {"IMediaControl::Stop"}},
        {player::dxv_fullscreen, {{nullptr, 1}}, {"IVideoWindow::put_FullScreenMode(-1)"}},
        {player::dxv_fullscreen, {{nullptr, 0}}, {"IVideoWindow::put_FullScreenMode(0)"}},
        {player::dxv_fullscreen, {{nullptr, 2}}, {}},
        {player::dxv_fullscreen, {{nullptr, -1}}, {}},
        {player::dxv_putwindow, {{nullptr, 10}, {nullptr, 20}, {nullptr, 320}, {nullptr, 240}},
         {"IVideoWindow::SetWindowPosition(10, 20, 320, 240)"}},
        {player::dxv_putsource, {{nullptr, 0}, {nullptr, -4}, {nullptr, 360}, {nullptr, 288}},
         {"IBasicVideo::SetSourcePosition(0, -4, 360, 288)"}},
        {player::dxv_putdestin, {{nullptr, 5}, {nullptr, 6}, {nullptr, 7}, {nullptr, 8}},
         {"IBasicVideo::SetDestinationPosition(5, 6, 7, 8)"}},
        {player::dxv_setpos, {{nullptr, 90}}, {"IMediaPosition::put_CurrentPosition(90.000000)"}},
        {player::dxv_setpos, {{nullptr, -3}}, {"IMediaPosition::put_CurrentPosition(-3.000000)"}},
        {player::dxv_setpos, {{nullptr, INT_MAX}}, {"IMediaPosition::put_CurrentPosition(2147483647.000000)"}},
        {player::dxa_play, {}, {"IMediaControl::Run"}},
        {player::dxa_pause, {}, {"IMediaControl::Pause"}},
        {player::dxa_stop, {}, {"IMediaControl::Stop"}},
        {player::dxa_setpos, {{nullptr, 90}}, {"IMediaPosition::put_CurrentPosition(90.000000)"}},
        {player::dxa_setpos, {{nullptr, INT_MIN}}, {"IMediaPosition::put_CurrentPosition(-2147483648.000000)"}},
    };
    // The table mixes exports of both players, so both need an open file before it runs.
    ASSERT_EQ(open(video), 0);
    ASSERT_EQ(open(audio), 0);
    for (HRESULT result : {S_OK, S_FALSE, E_FAIL, E_NOTIMPL}) {
        for (const char* m : {"IMediaControl::Run", "IMediaControl::Pause", "IMediaControl::Stop",
                              "IVideoWindow::put_FullScreenMode", "IVideoWindow::SetWindowPosition",
                              "IBasicVideo::SetSourcePosition", "IBasicVideo::SetDestinationPosition",
                              "IMediaPosition::put_CurrentPosition"})
            fake.script.results[m] = result;
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(testing::Message() << "case " << i << " 0x" << std::hex << uint32_t(result));
            mark();
            EXPECT_EQ(call(cases[i].fn, cases[i].cells), 0);
            EXPECT_EQ(fake.calls(), cases[i].calls);
            EXPECT_TRUE(published().empty());
        }
    }
}

// "Running" first, then the filter state, then "Ended" over any state when the completion
// event came; results are not examined, and a call that writes nothing changes nothing.
TEST_F(PlayerSequence, StateQueryPublishesInOrderAndEndedOutranksEveryState) {
    const struct {
        OAFilterState state;
        LONG event_code;
        HRESULT get_state_result;
        // When one of these is false the fake leaves the output argument untouched. The player's
        // own starting value must then match neither a state nor the completion event, so that
        // only "Running" or the filter state is published.
        bool state_written, event_written;
        std::vector<const char*> values;
    } cases[] = {
        {State_Stopped, 0, S_OK, true, true, {"Running", "Stopped"}},
        {State_Paused, 0, S_OK, true, true, {"Running", "Paused"}},
        {State_Running, 0, S_OK, true, true, {"Running"}},
        {7, 0, S_OK, true, true, {"Running"}},
        {-1, 0, S_OK, true, true, {"Running"}},
        {State_Paused, 0, VFW_S_STATE_INTERMEDIATE, true, true, {"Running", "Paused"}},
        {State_Stopped, 0, E_FAIL, true, true, {"Running", "Stopped"}},
        {State_Stopped, EC_COMPLETE, S_OK, true, true, {"Running", "Stopped", "Ended"}},
        {State_Paused, EC_COMPLETE, S_OK, true, true, {"Running", "Paused", "Ended"}},
        {State_Running, EC_COMPLETE, S_OK, true, true, {"Running", "Ended"}},
        {State_Running, 2, S_OK, true, true, {"Running"}},
        {State_Running, 0x10, S_OK, true, true, {"Running"}},
        {State_Stopped, 0, S_OK, false, true, {"Running"}},
        {State_Stopped, EC_COMPLETE, S_OK, true, false, {"Running", "Stopped"}},
    };
    for (const Player* p : players) {
        ASSERT_EQ(open(*p), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << p->name << " state " << c.state << " event " << c.event_code);
            fake.script.state = c.state;
            fake.script.event_code = c.event_code;
            fake.script.results["IMediaControl::GetState"] = c.get_state_result;
            // The result follows the event code, as on a real graph, except that the last case
            // pairs S_OK with an unwritten code. No "Ended" may follow there, so the code decides
            // and not the result.
            fake.script.results["IMediaEvent::WaitForCompletion"] = c.event_code == EC_COMPLETE ? S_OK : E_ABORT;
            fake.script.no_out_value.clear();
            if (!c.state_written) fake.script.no_out_value.insert("IMediaControl::GetState");
            if (!c.event_written) fake.script.no_out_value.insert("IMediaEvent::WaitForCompletion");
            mark();
            EXPECT_EQ(call(p->state), 0);
            // The numbers are the timeouts in milliseconds. Zero makes WaitForCompletion a mere
            // poll, so a state query does not wait for the file to end.
            EXPECT_EQ(fake.calls(), (Calls{"IMediaControl::GetState(10)", "IMediaEvent::WaitForCompletion(0)"}));
            Vars expected;
            for (const char* v : c.values) expected.emplace_back(p->state_var, v);
            EXPECT_EQ(published(), expected);
        }
    }
}

// "%lf" seconds whatever the call answers; a call that writes nothing publishes 0.000000.
TEST_F(PlayerSequence, DurationAndPositionArePublishedInSeconds) {
    const struct {
        double value;
        HRESULT result;
        bool written;
        const char* text;
    } cases[] = {
        {83.4, S_OK, true, "83.400000"},      {5400, S_OK, true, "5400.000000"}, {90, S_OK, true, "90.000000"},
        {0.0000004, S_OK, true, "0.000000"}, {12.5, E_FAIL, true, "12.500000"}, {12.5, E_FAIL, false, "0.000000"},
    };
    for (const Player* p : players) {
        ASSERT_EQ(open(*p), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << p->name << " " << c.text);
            // Duration and position get the same value, so one expected text serves both
            // variables. The value 0.0000004 checks the rounding to six decimals.
            fake.script.duration = fake.script.position = c.value;
            fake.script.results["IMediaPosition::get_Duration"] = c.result;
            fake.script.results["IMediaPosition::get_CurrentPosition"] = c.result;
            fake.script.no_out_value.clear();
            if (!c.written) fake.script.no_out_value = {"IMediaPosition::get_Duration", "IMediaPosition::get_CurrentPosition"};
            mark();
            EXPECT_EQ(call(p->getdur), 0);
            EXPECT_EQ(call(p->getpos), 0);
            EXPECT_EQ(fake.calls(), (Calls{"IMediaPosition::get_Duration", "IMediaPosition::get_CurrentPosition"}));
            EXPECT_EQ(published(), (Vars{{p->dur_var, c.text}, {p->pos_var, c.text}}));
        }
    }
}

TEST_F(PlayerSequence, SizeQueryPublishesZerosFirstAndTheSizeOnlyOnSuccess) {
    ASSERT_EQ(open(video), 0);
    // Sending the zeros first keeps the size of an earlier file from surviving a failed query. On
    // success six values are published, three zeros and then the real ones; on failure only the
    // zeros, with a return of 1.
    const Vars zeros = {{"velmor.dxv_width", "0"}, {"velmor.dxv_height", "0"}, {"velmor.dxv_hasvideo", "0"}};
    const struct {
        HRESULT result;
        int32_t returned;
        Vars then;
    } cases[] = {
        {S_OK, 0, {{"velmor.dxv_hasvideo", "1"}, {"velmor.dxv_width", "720"}, {"velmor.dxv_height", "576"}}},
        {S_FALSE, 1, {}},
        {E_NOINTERFACE, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << uint32_t(c.result));
        fake.script.results["IBasicVideo::GetVideoSize"] = c.result;
        mark();
        EXPECT_EQ(call(player::dxv_getsize), c.returned);
        EXPECT_EQ(fake.calls(), Calls{"IBasicVideo::GetVideoSize"});
        Vars expected = zeros;
        expected.insert(expected.end(), c.then.begin(), c.then.end());
        EXPECT_EQ(published(), expected);
    }
}

// The volume goes through as it comes; only exactly S_OK counts, for the query and the change.
TEST_F(PlayerSequence, VolumeResultsAreReported) {
    ASSERT_EQ(open(audio), 0);
    const struct {
        HRESULT result;
        int32_t returned;
    } cases[] = {{S_OK, 0}, {S_FALSE, 1}, {E_INVALIDARG, 1}, {E_NOTIMPL, 1}};
    for (const auto& c : cases) {
        // The values 1 and -10001 lie outside the range of DirectShow volumes and must still reach
        // put_Volume, so the player leaves the range check to the graph.
        for (int32_t volume : {-10000, -2500, 0, 1, -10001}) {
            SCOPED_TRACE(testing::Message() << volume << " 0x" << std::hex << uint32_t(c.result));
            fake.script.results["IBasicAudio::put_Volume"] = c.result;
            fake.script.results["IBasicAudio::get_Volume"] = c.result;
            fake.script.volume = volume;
            mark();
            EXPECT_EQ(call(player::dxa_setvolume, {{nullptr, volume}}), c.returned);
            EXPECT_EQ(call(player::dxa_getvolume), c.returned);
            EXPECT_EQ(fake.calls(), (Calls{"IBasicAudio::put_Volume(" + std::to_string(volume) + ")",
                                           "IBasicAudio::get_Volume"}));
            Vars expected;
            // A failed query publishes nothing at all, unlike the size query with its zeros.
            if (c.result == S_OK) expected.emplace_back("velmor.dxa_volume", std::to_string(volume));
            EXPECT_EQ(published(), expected);
        }
    }
}

// Two graphs with their own COM pairs: closing or failing one never touches the other.
TEST_F(PlayerSequence, TheTwoPlayersAreIndependent) {
    ASSERT_EQ(open(video, "/media/clip.avi", 9), 0);
    ASSERT_EQ(open(audio), 0);
    // The numbers matter below: the video graph was opened first and is 1, the audio graph is 2.
    ASSERT_EQ(fake.graphs_created(), 2);
    mark();
    EXPECT_EQ(call(player::dxv_close), 0);
    EXPECT_TRUE(fake.calls_of(2).empty());
    EXPECT_EQ(call(player::dxa_play), 0);
    EXPECT_EQ(fake.calls_of(2), Calls{"IMediaControl::Run"});

    fake.script.results["IGraphBuilder::RenderFile"] = E_FAIL;
    ASSERT_EQ(open(video), 1);
    // This also clears the CoUninitialize calls of the video player's close and failed open, so
    // the single one counted at the end belongs to the audio player's close.
    mark();
    EXPECT_EQ(call(player::dxa_stop), 0);
    EXPECT_EQ(fake.calls_of(2), Calls{"IMediaControl::Stop"});
    EXPECT_EQ(call(player::dxa_close), 0);
    EXPECT_EQ(fake.live_references(), 0);
    Calls calls = fake.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CoUninitialize"), 1);
}

}  // namespace
