// The video window and the rectangles of the graph object.
//
// The video window is an X window of our own (x_window.h), made a child of the owner's window.
// Inside it a second window covers the destination rectangle, and the sink (video_sink.h) draws
// into that one, its picture cropped to the source rectangle and scaled to the destination's size.
#include <gst/video/videooverlay.h>

#include <algorithm>
#include <memory>

#include "platform/gst/filter_graph.h"
#include "platform/gst/video_sink.h"
#include "platform/gst/window_hooks.h"
#include "platform/gst/x_window.h"

namespace platform::gst {

namespace {

constexpr gint64 refresh_timeout_ms = 30000;  // hang guard for drawing a paused picture again
constexpr int max_picture_side = 4096;
constexpr guint native_video_flag = 0x40;     // playbin: no converters in front of the video sink

}  // namespace

struct FilterGraph::WindowState {
    WindowState(std::unique_ptr<VideoSink> video_sink, std::unique_ptr<XWindow> window)
        : sink(std::move(video_sink)), x(std::move(window)) {}

    std::unique_ptr<VideoSink> sink;
    std::unique_ptr<XWindow> x;  // declared last: the windows go before the sink drawing into them

    xcb_window_t owner = 0;  // 0: none, the window sits on the root
    OAHWND drain = 0;        // recorded; input reaches the owner by itself
    LONG style = 0;
    bool visible = false;
    bool full_screen = false;
    Rect window_rect;
    Rect source;
    Rect destination;
    bool default_destination = true;  // follows the window's size
};

void FilterGraph::WindowDeleter::operator()(WindowState* state) const { delete state; }

namespace {

using WindowState = FilterGraph::WindowState;

// A paused or stopped graph shows its picture again at the same place of the stream, so that a
// new rectangle shows at once; a running one does so with its next picture.
void refresh_picture(FilterGraph& graph) {
    GstElement* pipeline = graph.pipeline();
    if (!pipeline || GST_STATE_TARGET(pipeline) == GST_STATE_PLAYING || graph.end_of_stream()) return;
    gint64 at = 0;
    if (!gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) || at < 0) return;
    if (gst_element_seek_simple(pipeline, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at))
        graph.change_state(GST_STATE_PAUSED, refresh_timeout_ms);
}

void expose(WindowState& w) {
    w.x->sync();
    w.sink->expose();
}

// Full screen shows the picture (the source rectangle) in its display shape, as large as the
// screen allows, centred: black bars fill the rest.
Rect fitted_to_screen(FilterGraph& graph, const WindowState& w, const Rect& screen) {
    const auto& facts = graph.facts();
    const gint64 shape_x = gint64(w.source.width) * facts.par_n, shape_y = gint64(w.source.height) * facts.par_d;
    if (shape_x <= 0 || shape_y <= 0 || screen.width <= 0 || screen.height <= 0) return screen;
    Rect inner = screen;
    if (gint64(screen.width) * shape_y <= gint64(screen.height) * shape_x)
        inner.height = LONG((gint64(screen.width) * shape_y + shape_x / 2) / shape_x);
    else
        inner.width = LONG((gint64(screen.height) * shape_x + shape_y / 2) / shape_y);
    inner.width = std::max<LONG>(inner.width, 1);
    inner.height = std::max<LONG>(inner.height, 1);
    inner.left = (screen.width - inner.width) / 2;
    inner.top = (screen.height - inner.height) / 2;
    return inner;
}

// Puts both windows and the scaler where the state says.
void apply_geometry(FilterGraph& graph, WindowState& w) {
    Rect outer = w.window_rect;
    Rect inner = w.default_destination ? Rect{0, 0, outer.width, outer.height} : w.destination;
    if (w.full_screen) {
        outer = Rect{0, 0, w.x->screen_width(), w.x->screen_height()};
        inner = fitted_to_screen(graph, w, outer);
    }
    w.x->place(outer, inner);

    // The picture is scaled to the destination's size, up to a bound that keeps a frame's memory
    // sane; a larger destination shows the bounded picture centred.
    VideoSink::Settings settings = w.sink->settings();
    settings.width = std::min(int(at_least_one(inner.width)), max_picture_side);
    settings.height = std::min(int(at_least_one(inner.height)), max_picture_side);
    w.sink->change_settings(settings);
    w.x->sync();
    int drawn_width = 0, drawn_height = 0;
    w.sink->negotiated_size(drawn_width, drawn_height);
    if (drawn_width != settings.width || drawn_height != settings.height) refresh_picture(graph);
    expose(w);
}

void apply_crop(FilterGraph& graph, WindowState& w) {
    const auto& facts = graph.facts();
    VideoSink::Settings settings = w.sink->settings();
    settings.source = w.source;
    settings.native_width = facts.width;
    settings.native_height = facts.height;
    w.sink->change_settings(settings);
    refresh_picture(graph);
    expose(w);
}

bool valid_boolean(LONG v) { return v == OATRUE || v == OAFALSE; }

}  // namespace

bool answer_window_request(FilterGraph& graph, GstMessage* message) {
    if (!gst_is_video_overlay_prepare_window_handle_message(message)) return false;
    WindowState* w = graph.window();
    if (!w || !GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(message))) return false;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), w->x->picture());
    return true;
}

void service_window(FilterGraph& graph) {
    WindowState* w = graph.shown_window();
    if (w && w->x->take_exposure()) w->sink->expose();
}

// The elements of the chain are made first: without one of them no display is opened.
void FilterGraph::open_window() {
    std::unique_ptr<VideoSink> sink = VideoSink::make();
    std::unique_ptr<XWindow> x = sink ? XWindow::open() : nullptr;
    if (!x) return;
    window_.reset(new WindowState(std::move(sink), std::move(x)));
    // The bin converts and scales by itself: a scaler in front of it would meet the destination
    // size first and keep the picture's shape with borders instead of stretching it.
    guint flags = 0;
    g_object_get(pipeline_.get(), "flags", &flags, nullptr);
    g_object_set(pipeline_.get(), "flags", flags | native_video_flag, nullptr);
}

GstElement* FilterGraph::make_video_sink() const { return window_ ? window_->sink->bin() : real_time_fake_sink(); }

void FilterGraph::lay_out_window() {
    WindowState& w = *window_;
    w.window_rect = Rect{0, 0, facts_.width, facts_.height};
    w.source = w.window_rect;
    w.destination = w.window_rect;
    apply_geometry(*this, w);
}

HRESULT FilterGraph::put_Caption(BSTR caption) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    w->x->set_caption(caption);
    return S_OK;
}

// On X the video window is always a child of its owner (or of the root); the style is kept.
HRESULT FilterGraph::put_WindowStyle(LONG style) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    w->style = style;
    return S_OK;
}

HRESULT FilterGraph::put_Visible(LONG visible) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (!valid_boolean(visible)) return E_INVALIDARG;
    w->visible = visible == OATRUE;
    w->style = w->visible ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    if (!w->full_screen) w->x->show(w->visible);
    expose(*w);
    return S_OK;
}

HRESULT FilterGraph::put_Owner(OAHWND owner) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (owner < 0 || owner > OAHWND(UINT32_MAX)) return E_INVALIDARG;
    xcb_window_t parent = owner ? xcb_window_t(owner) : w->x->root();
    if (!w->full_screen && !w->x->reparent(parent, w->window_rect.left, w->window_rect.top)) return E_INVALIDARG;
    w->owner = xcb_window_t(owner);
    expose(*w);
    return S_OK;
}

// Nothing to forward: our windows select no input, so it reaches their ancestors.
HRESULT FilterGraph::put_MessageDrain(OAHWND drain) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    w->drain = drain;
    return S_OK;
}

HRESULT FilterGraph::SetWindowForeground(LONG focus) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (!valid_boolean(focus)) return E_INVALIDARG;
    w->x->raise();
    if (focus == OATRUE && w->visible) w->x->focus();
    expose(*w);
    return S_OK;
}

// Full screen: the window leaves its owner for the root, unmanaged, covering the screen, with
// the picture as large as its shape allows; leaving restores owner, place, rectangles and visibility.
HRESULT FilterGraph::put_FullScreenMode(LONG full_screen) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (!valid_boolean(full_screen)) return E_INVALIDARG;
    bool on = full_screen == OATRUE;
    if (on == w->full_screen) return S_OK;
    w->x->unmap_unmanaged(on);
    w->full_screen = on;
    if (on) {
        w->x->reparent(w->x->root(), 0, 0);
    } else if (!w->x->reparent(w->owner ? w->owner : w->x->root(), w->window_rect.left, w->window_rect.top)) {
        w->x->reparent(w->x->root(), w->window_rect.left, w->window_rect.top);  // the owner is gone
        w->owner = 0;
    }
    apply_geometry(*this, *w);
    w->x->raise();
    w->x->show(on || w->visible);
    expose(*w);
    return S_OK;
}

HRESULT FilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (width < 0 || height < 0) return E_INVALIDARG;
    w->window_rect = Rect{left, top, width, height};
    if (!w->full_screen) apply_geometry(*this, *w);
    return S_OK;
}

// The rectangle must lie inside the native picture.
HRESULT FilterGraph::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    const auto& f = facts();
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || width > f.width - left || height > f.height - top)
        return E_INVALIDARG;
    w->source = Rect{left, top, width, height};
    if (w->full_screen) apply_geometry(*this, *w);  // the picture's shape changed
    apply_crop(*this, *w);
    return S_OK;
}

HRESULT FilterGraph::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
    WindowState* w = shown_window();
    if (!w) return E_NOINTERFACE;
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    w->destination = Rect{left, top, width, height};
    w->default_destination = false;
    if (!w->full_screen) apply_geometry(*this, *w);
    return S_OK;
}

}  // namespace platform::gst
