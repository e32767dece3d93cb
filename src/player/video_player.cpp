// The DXV_ exports over the one video filter graph of the library.
#include "player/video_player.h"

#include <cstdio>

#include "graph/graph.h"
#include "host/host.h"
#include "player/media_graph.h"

namespace player {

namespace {

// The interfaces of the open video graph, in the order they are acquired; all held or all null.
struct VideoGraph {
    IGraphBuilder* graph_builder = nullptr;
    IMediaControl* media_control = nullptr;
    IMediaEvent* media_event = nullptr;
    IVideoWindow* video_window = nullptr;
    IBasicVideo* basic_video = nullptr;
    IMediaPosition* media_position = nullptr;
    bool com_initialised = false;
};

VideoGraph video;

constexpr LONG video_window_style = WS_CHILD | WS_VISIBLE;

void release_video_graph() {
    release_interface(video.media_position);
    release_interface(video.basic_video);
    release_interface(video.video_window);
    release_interface(video.media_event);
    release_interface(video.media_control);
    release_interface(video.graph_builder);
    graph::release_com(video.com_initialised);
}

OAHWND window_handle(int32_t number) { return static_cast<OAHWND>(number); }

#ifdef _WIN32
constexpr const WCHAR* caption_text = L"QUILMO CHILD";
#else
constexpr const WCHAR* caption_text = u"QUILMO CHILD";
#endif

void put_caption(IVideoWindow* window) {
    BSTR caption = SysAllocString(caption_text);
    window->put_Caption(caption);
    SysFreeString(caption);
}

void attach_video_window(OAHWND owner) {
    IVideoWindow* window = video.video_window;
    window->put_Owner(owner);
    window->put_WindowStyle(video_window_style);
    window->put_MessageDrain(owner);  // mouse and keyboard go to the owner
    window->SetWindowForeground(OAFALSE);
    window->put_Visible(OATRUE);
    put_caption(window);
}

}  // namespace

int32_t dxv_open(const ArgCell* cells) {
    if (video.graph_builder) release_video_graph();
    if (!open_media_graph(cells[0].text, video.graph_builder, video.com_initialised,
                          {{&IID_IMediaControl, reinterpret_cast<void**>(&video.media_control)},
                           {&IID_IMediaEvent, reinterpret_cast<void**>(&video.media_event)},
                           {&IID_IVideoWindow, reinterpret_cast<void**>(&video.video_window)},
                           {&IID_IBasicVideo, reinterpret_cast<void**>(&video.basic_video)},
                           {&IID_IMediaPosition, reinterpret_cast<void**>(&video.media_position)}},
                          release_video_graph))
        return 1;
    if (cells[1].number <= 0) return 0;
    attach_video_window(window_handle(cells[1].number));
    return 0;
}

int32_t dxv_openwindow(const ArgCell* cells) {
    if (!video.video_window) return 1;
    attach_video_window(window_handle(cells[0].number));
    return 0;
}

int32_t dxv_close(const ArgCell*) {
    if (!video.graph_builder) return 1;
    video.video_window->put_FullScreenMode(OAFALSE);
    release_video_graph();
    return 0;
}

int32_t dxv_play(const ArgCell*) {
    if (!video.media_control) return 1;
    video.media_control->Run();
    return 0;
}

int32_t dxv_pause(const ArgCell*) {
    if (!video.media_control) return 1;
    video.media_control->Pause();
    return 0;
}

int32_t dxv_stop(const ArgCell*) {
    if (!video.media_control) return 1;
    video.media_control->Stop();
    return 0;
}

int32_t dxv_fullscreen(const ArgCell* cells) {
    if (!video.video_window) return 1;
    if (cells[0].number == 1)
        video.video_window->put_FullScreenMode(OATRUE);
    else if (cells[0].number == 0)
        video.video_window->put_FullScreenMode(OAFALSE);
    return 0;
}

int32_t dxv_state(const ArgCell*) {
    if (!video.media_control) return 1;
    publish_play_state(video.media_control, video.media_event, "velmor.dxv_state");
    return 0;
}

int32_t dxv_putwindow(const ArgCell* cells) {
    if (!video.video_window) return 1;
    video.video_window->SetWindowPosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
    return 0;
}

int32_t dxv_putsource(const ArgCell* cells) {
    if (!video.basic_video) return 1;
    video.basic_video->SetSourcePosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
    return 0;
}

int32_t dxv_putdestin(const ArgCell* cells) {
    if (!video.basic_video) return 1;
    video.basic_video->SetDestinationPosition(cells[0].number, cells[1].number, cells[2].number, cells[3].number);
    return 0;
}

int32_t dxv_getdur(const ArgCell*) {
    if (!video.media_position) return 1;
    publish_duration(video.media_position, "velmor.dxv_dur");
    return 0;
}

int32_t dxv_getpos(const ArgCell*) {
    if (!video.media_position) return 1;
    publish_position(video.media_position, "velmor.dxv_pos");
    return 0;
}

int32_t dxv_setpos(const ArgCell* cells) {
    if (!video.media_position) return 1;
    video.media_position->put_CurrentPosition(static_cast<REFTIME>(cells[0].number));
    return 0;
}

int32_t dxv_getsize(const ArgCell*) {
    if (!video.basic_video) return 1;
    host::set_variable("velmor.dxv_width", "0");
    host::set_variable("velmor.dxv_height", "0");
    host::set_variable("velmor.dxv_hasvideo", "0");
    LONG width = 0;
    LONG height = 0;
    if (video.basic_video->GetVideoSize(&width, &height) != S_OK) return 1;
    char text[32];
    host::set_variable("velmor.dxv_hasvideo", "1");
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(width));
    host::set_variable("velmor.dxv_width", text);
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(height));
    host::set_variable("velmor.dxv_height", text);
    return 0;
}

}  // namespace player
