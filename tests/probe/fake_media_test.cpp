// The test fake itself: what a test can rely on when it scripts a graph.
#include <gtest/gtest.h>

#include "platform/fake/fake_media.h"

namespace {

// The caller owns the one reference handed back and must release it.
IGraphBuilder* create() {
    void* object = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, &object), S_OK);
    return static_cast<IGraphBuilder*>(object);
}

template <class I>
I* query(IUnknown* from, REFIID iid) {
    void* object = nullptr;
    from->QueryInterface(iid, &object);
    return static_cast<I*>(object);
}

TEST(FakeMedia, GraphsShareTheScriptUntilOneGetsItsOwn) {
    fake::Session fake;
    IGraphBuilder* video = create();
    IGraphBuilder* audio = create();
    auto* video_control = query<IMediaControl>(video, IID_IMediaControl);
    auto* audio_control = query<IMediaControl>(audio, IID_IMediaControl);
    // Graphs are numbered from 1 in order of creation, so this splits off the video graph while
    // audio stays on fake.script.
    fake::Script& own = fake.script_of(1);

    EXPECT_EQ(video_control->Run(), S_OK);
    OAFilterState state = -1;
    EXPECT_EQ(audio_control->GetState(10, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(video_control->GetState(10, &state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(own.state, State_Running);

    // Scripted under "Interface::Method": the first line replaces the result, the second leaves
    // the caller's variable unwritten, so state keeps its -1.
    fake.script.results["IMediaControl::GetState"] = VFW_S_STATE_INTERMEDIATE;
    fake.script.no_out_value.insert("IMediaControl::GetState");
    state = -1;
    EXPECT_EQ(audio_control->GetState(10, &state), VFW_S_STATE_INTERMEDIATE);
    EXPECT_EQ(state, -1);
    EXPECT_EQ(video_control->GetState(10, &state), S_OK);

    EXPECT_EQ(fake.calls_of(1), (std::vector<std::string>{"IGraphBuilder::QueryInterface(IID_IMediaControl)",
                                                          "IMediaControl::Run", "IMediaControl::GetState(10)",
                                                          "IMediaControl::GetState(10)"}));
    // Two references from create() and two from query(), one Release for each.
    EXPECT_EQ(fake.live_references(), 4);
    audio_control->Release();
    video_control->Release();
    audio->Release();
    video->Release();
    EXPECT_EQ(fake.live_references(), 0);
}

TEST(FakeMedia, QueriesFollowTheScript) {
    fake::Session fake;
    fake.script.query["IVideoWindow"] = E_NOINTERFACE;
    fake.script.query["IBasicAudio"] = S_FALSE;
    IGraphBuilder* graph = create();
    // Starts non-null, so the null check below proves that a refused query clears the pointer.
    void* object = &graph;
    EXPECT_EQ(graph->QueryInterface(IID_IVideoWindow, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    // S_FALSE is still a success code: the object is delivered and its reference must be released.
    EXPECT_EQ(graph->QueryInterface(IID_IBasicAudio, &object), S_FALSE);
    ASSERT_NE(object, nullptr);
    static_cast<IBasicAudio*>(object)->Release();
    // An interface without a known name is logged as its hex GUID: 1, 2, 3 become
    // 00000001-0002-0003, and the bytes 4 to 11 become 0405-060708090A0B.
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(graph->QueryInterface(other, &object), E_NOINTERFACE);
    EXPECT_EQ(fake.calls().back(), "IGraphBuilder::QueryInterface({00000001-0002-0003-0405-060708090A0B})");
    graph->Release();
    EXPECT_EQ(fake.live_references(), 0);
}

}  // namespace
