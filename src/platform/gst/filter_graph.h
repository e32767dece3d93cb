// The filter graph on GStreamer: one object answering for every graph interface. RenderFile
// builds a playbin for the file and prerolls it; the readers answer from what the preroll found
// (a graph only read answers a plain elementary stream from its headers, elementary_answer.h).
//
// The object is split over three files: filter_graph.cpp (identity, rendering and the readers
// the probe needs), playback.cpp (transport, state, events, position, volume, the audio sink)
// and window.cpp (the video window and the rectangles, on x_window.h and video_sink.h).
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "platform/com/com.h"
#include "platform/com/dshow.h"
#include "platform/com/unknown.h"
#include "platform/gst/gst_ref.h"

namespace platform::gst {

// The factory of CLSID_FilterGraph.
HRESULT create_filter_graph(REFIID iid, void** object);

// A sink that shows nothing but takes its input in real time, standing in for a display or a
// sound output that is not there.
GstElement* real_time_fake_sink();

class FilterGraph final : public com::RefCounted<FilterGraph, IGraphBuilder, IMediaControl, IMediaEvent,
                                                  IMediaPosition, IVideoWindow, IBasicVideo2, IBasicAudio> {
public:
    FilterGraph();
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    // IUnknown, shared by every interface; AddRef and Release come from RefCounted
    HRESULT QueryInterface(REFIID iid, void** object) override;

    // IGraphBuilder (filter_graph.cpp)
    HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) override;

    // IMediaControl (playback.cpp)
    HRESULT Run() override;
    HRESULT Pause() override;
    HRESULT Stop() override;
    HRESULT GetState(LONG timeout_ms, OAFilterState* state) override;

    // IMediaEvent (playback.cpp)
    HRESULT WaitForCompletion(LONG timeout_ms, LONG* event_code) override;

    // IMediaPosition: get_Duration in filter_graph.cpp, the rest in playback.cpp
    HRESULT get_Duration(REFTIME* length) override;
    HRESULT put_CurrentPosition(REFTIME time) override;
    HRESULT get_CurrentPosition(REFTIME* time) override;

    // IVideoWindow (window.cpp)
    HRESULT put_Caption(BSTR caption) override;
    HRESULT put_WindowStyle(LONG style) override;
    HRESULT put_Visible(LONG visible) override;
    HRESULT put_Owner(OAHWND owner) override;
    HRESULT put_MessageDrain(OAHWND drain) override;
    HRESULT SetWindowForeground(LONG focus) override;
    HRESULT put_FullScreenMode(LONG full_screen) override;
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override;

    // IBasicVideo: get_AvgTimePerFrame and GetVideoSize in filter_graph.cpp, rectangles in window.cpp
    HRESULT get_AvgTimePerFrame(REFTIME* time_per_frame) override;
    HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override;
    HRESULT GetVideoSize(LONG* width, LONG* height) override;

    // IBasicVideo2 (filter_graph.cpp)
    HRESULT GetPreferredAspectRatio(LONG* aspect_x, LONG* aspect_y) override;

    // IBasicAudio: get_Volume in filter_graph.cpp, put_Volume in playback.cpp
    HRESULT put_Volume(LONG volume) override;
    HRESULT get_Volume(LONG* volume) override;

    // What the preroll (or a plain elementary stream's headers) found; valid once rendered() holds.
    struct Facts {
        bool has_video = false;  // a video stream reached the video sink
        bool has_audio = false;  // an audio stream reached the audio sink
        int width = 0, height = 0;
        int par_n = 1, par_d = 1;  // pixel aspect ratio
        int fps_n = 0, fps_d = 1;  // 0/1 when the stream has no fixed rate
        gint64 duration_ns = -1;   // -1 when not known
    };

    bool rendered() const { return pipeline_ != nullptr || answered_; }
    const Facts& facts() const { return facts_; }
    GstElement* pipeline() const { return pipeline_.get(); }

    // Handles the messages waiting on the bus (end of stream, errors) without blocking.
    void drain_bus();
    // Moves the pipeline to a state and waits (bus drained meanwhile) until it got there, an
    // error came or timeout_ms passed. GST_STATE_CHANGE_SUCCESS when it got there.
    GstStateChangeReturn change_state(GstState state, gint64 timeout_ms);
    bool end_of_stream() const { return end_of_stream_; }
    void clear_end_of_stream() { end_of_stream_ = false; }

    // Per-file state of the playback and window parts, owned by their files. render() makes them
    // for a graph that may be run or shown, before the preroll; release_pipeline() ends them.
    struct PlaybackState;
    struct WindowState;
    struct PlaybackDeleter {
        void operator()(PlaybackState* state) const;
    };
    struct WindowDeleter {
        void operator()(WindowState* state) const;
    };
    // Null for a graph only read or without a display; made before the preroll, so the sink's
    // request for a window finds it.
    WindowState* window() const { return window_.get(); }
    // The window of rendered video, laid out to its native size; null without one.
    WindowState* shown_window() const { return pipeline_ && facts_.has_video ? window_.get() : nullptr; }

private:
    friend RefCounted;
    ~FilterGraph();

    // The parts of a graph that may be run or shown (window.cpp, playback.cpp). Without a display,
    // or without one of the elements of the window's chain, window_ stays null.
    void open_window();
    void open_playback();
    // The sink of the window's chain, or one that plays the video unseen in real time.
    GstElement* make_video_sink() const;
    static GstElement* make_audio_sink();
    // Once the preroll found the video: the window, the source and the destination take its size.
    void lay_out_window();

    // Builds and prerolls the playbin for an existing file.
    HRESULT render(const std::string& name);
    void handle_message(GstMessage* message);
    void release_pipeline();

    // IMediaControl or IVideoWindow handed out: the graph may be run or shown, so it renders
    // with the sinks of the playback and window parts; until then with sinks that show nothing.
    bool playback_wanted_ = false;
    bool quiet_ = false;  // the pipeline was built with the sinks that show nothing
    bool answered_ = false;  // rendered without a pipeline, from the stream's headers
    std::string rendered_name_;
    ObjectRef<GstElement> pipeline_;
    ObjectRef<GstBus> bus_;
    std::unique_ptr<PlaybackState, PlaybackDeleter> playback_;
    std::unique_ptr<WindowState, WindowDeleter> window_;
    Facts facts_;
    bool end_of_stream_ = false;
    ErrorRef error_;            // the first error since the last preroll
    int missing_audio_ = 0;     // streams left out for want of a decoder
    int missing_video_ = 0;
    int missing_other_ = 0;
};

}  // namespace platform::gst
