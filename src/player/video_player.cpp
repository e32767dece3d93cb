// The DXV_ exports over the one video filter graph of the library.
#include "player/video_player.h"

#include <cstdio>

#include "host/host.h"
#include "player/media_graph.h"

namespace player {

namespace {

// COM and the interfaces of the open video graph, in the order they are acquired; the record
// exists only while all are held, and ending it releases them in the reverse order, COM last.
struct VideoGraph {
    PlayerCom com;
    graph::ComRef<IGraphBuilder> graph_builder;
    graph::ComRef<IMediaControl> media_control;
    graph::ComRef<IMediaEvent> media_event;
    graph::ComRef<IVideoWindow> video_window;
    graph::ComRef<IBasicVideo> basic_video;
    graph::ComRef<IMediaPosition> media_position;
};

Player<VideoGraph>& video = player_of<VideoGraph>();

// fn(graph) under the player's lock when a file is open; 1 when none is.
template <class Fn>
int32_t with_open_graph(Fn fn) {
    // The record is tested inside the lock, so another thread cannot close the graph between the
    // test and fn. A call made from inside another call of this player also gets 1.
    return locked_call(video, [&](std::optional<VideoGraph>& graph) { return graph ? fn(*graph) : 1; });
}

// put_WindowStyle replaces the whole style, so with these two bits the video window has no title
// bar or border and is clipped to its owner.
constexpr LONG video_window_style = WS_CHILD | WS_VISIBLE;

// The script passes the window handle as a 32-bit number; on 64-bit Windows the cast extends its
// sign, which suits handles because only their low 32 bits are significant.
OAHWND window_handle(int32_t number) { return static_cast<OAHWND>(number); }

#ifdef _WIN32
constexpr const WCHAR* caption_text = L"QUILMO CHILD";
#else
constexpr const WCHAR* caption_text = u"QUILMO CHILD";
#endif

// put_Caption takes a BSTR, which carries its length in front of the text, so a plain literal will
// not do. The string stays ours and is freed after the call.
void put_caption(IVideoWindow* window) {
    BSTR caption = SysAllocString(caption_text);
    window->put_Caption(caption);
    SysFreeString(caption);
}

// Shared by dxv_open and dxv_openwindow, so a graph opened without a window can be given one
// later. The results are not checked: a file without video still counts as attached.
void attach_video_window(VideoGraph& g, OAHWND owner) {
    IVideoWindow* window = g.video_window.get();
    window->put_Owner(owner);
    window->put_WindowStyle(video_window_style);
    window->put_MessageDrain(owner);  // mouse and keyboard go to the owner
    window->SetWindowForeground(OAFALSE);
    window->put_Visible(OATRUE);
    put_caption(window);
}

}  // namespace

int32_t dxv_open(const ArgCell* cells) {
    return locked_call(video, [cells](std::optional<VideoGraph>& video) {
        // The previous file is closed first, so an open that fails leaves no file open rather than
        // the old one.
        video.reset();
        // A path that does not fit is refused before COM is touched.
        graph::WidePath path;
        if (!graph::widen_path(cells[0].text, path)) return 1;
        VideoGraph& g = video.emplace();
        if (!build_media_graph(g.graph_builder,
                               {{&IID_IMediaControl, g.media_control.put_void()},
                                {&IID_IMediaEvent, g.media_event.put_void()},
                                {&IID_IVideoWindow, g.video_window.put_void()},
                                {&IID_IBasicVideo, g.basic_video.put_void()},
                                {&IID_IMediaPosition, g.media_position.put_void()}},
                               path)) {
            // The other exports test only whether the record exists, so a partly filled one must
            // not remain: they would call through null interfaces.
            video.reset();
            return 1;
        }
        // With 0 or a negative number the file is open but its video window gets no owner;
        // dxv_openwindow can set one afterwards.
        if (cells[1].number <= 0) return 0;
        attach_video_window(g, window_handle(cells[1].number));
        return 0;
    });
}

int32_t dxv_openwindow(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        attach_video_window(g, window_handle(cells[0].number));
        return 0;
    });
}

int32_t dxv_close(const ArgCell*) {
    // Uses locked_call directly because it has to empty the optional itself, which with_open_graph
    // does not hand on.
    return locked_call(video, [](std::optional<VideoGraph>& video) {
        if (!video) return 1;
        // Full-screen mode is ended while the window interface is still held; after the reset
        // there is nothing left to call.
        video->video_window->put_FullScreenMode(OAFALSE);
        video.reset();
        return 0;
    });
}

int32_t dxv_play(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        // The result is dropped, so 0 means that a file was open, not that playback has begun;
        // dxv_state reports the actual state.
        g.media_control->Run();
        return 0;
    });
}

int32_t dxv_pause(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        g.media_control->Pause();
        return 0;
    });
}

int32_t dxv_stop(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        // Stopping does not rewind: the position stays where it was until dxv_setpos moves it.
        g.media_control->Stop();
        return 0;
    });
}

int32_t dxv_fullscreen(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        // Any number other than 0 or 1 leaves the mode as it is and still returns 0.
        if (cells[0].number == 1)
            g.video_window->put_FullScreenMode(OATRUE);
        else if (cells[0].number == 0)
            g.video_window->put_FullScreenMode(OAFALSE);
        return 0;
    });
}

int32_t dxv_state(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        publish_play_state(g.media_control.get(), g.media_event.get(), "velmor.dxv_state");
        return 0;
    });
}

int32_t dxv_putwindow(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        // The cells are left, top, width and height, not two corners; once an owner is set they
        // are relative to its client area.
        g.video_window->SetWindowPosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
        return 0;
    });
}

int32_t dxv_putsource(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        // Selects the part of the picture to show, as left, top, width and height in pixels of the
        // video itself.
        g.basic_video->SetSourcePosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
        return 0;
    });
}

int32_t dxv_putdestin(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        // Places that part inside the video window, in its client coordinates; the picture is
        // stretched to fit.
        g.basic_video->SetDestinationPosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
        return 0;
    });
}

int32_t dxv_getdur(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        publish_duration(g.media_position.get(), "velmor.dxv_dur");
        return 0;
    });
}

int32_t dxv_getpos(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        publish_position(g.media_position.get(), "velmor.dxv_pos");
        return 0;
    });
}

int32_t dxv_setpos(const ArgCell* cells) {
    return with_open_graph([cells](VideoGraph& g) {
        // REFTIME counts seconds, so a cell of 90 seeks to one minute thirty.
        g.media_position->put_CurrentPosition(static_cast<REFTIME>(cells[0].number));
        return 0;
    });
}

int32_t dxv_getsize(const ArgCell*) {
    return with_open_graph([](VideoGraph& g) {
        // Cleared before the read, so a file without video shows zeros and not the size of an
        // earlier file. With no file open this body does not run and the variables keep their old
        // values.
        host::set_variable("velmor.dxv_width", "0");
        host::set_variable("velmor.dxv_height", "0");
        host::set_variable("velmor.dxv_hasvideo", "0");
        LONG width = 0;
        LONG height = 0;
        // A return of 1 therefore means either no open file or no video size; dxv_hasvideo is "0"
        // for certain only in the second case.
        if (g.basic_video->GetVideoSize(&width, &height) != S_OK) return 1;
        char text[32];
        host::set_variable("velmor.dxv_hasvideo", "1");
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(width));
        host::set_variable("velmor.dxv_width", text);
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(height));
        host::set_variable("velmor.dxv_height", text);
        return 0;
    });
}

bool video_unload() { return release_for_unload(video); }

#ifdef _WIN32
void video_detach() {
    release_for_detach(video);
}
#endif

}  // namespace player
