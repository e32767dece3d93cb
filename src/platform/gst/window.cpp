// The video window and the rectangles of the graph object; the video sink.
//
// The video window is an X window of our own, made a child of the owner's window. Inside it a
// second window covers the destination rectangle, and the sink draws into that one: the sink
// cannot place its picture itself, but it fills the window it is given. The sink's input is
// made progressive, cropped to the source rectangle and scaled to the destination's size,
// stretched as it comes. The X connection is XCB's: its errors come back per request instead of
// ending the process. Our windows select no input, so the keyboard and mouse reach the owner
// window.
//
// Interlaced pictures are deinterlaced before the scaler: the scaler scales the two fields of an
// interlaced picture apart, and a picture of one or two lines (a small window, or a window not
// laid out yet) leaves a field with no lines, which corrupts its memory and aborts the process.
#include <gst/video/videooverlay.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "platform/gst/filter_graph.h"
#include "platform/gst/window_hooks.h"

namespace platform::gst {

namespace {

constexpr gint64 refresh_timeout_ms = 30000;  // hang guard for drawing a paused picture again
constexpr int max_picture_side = 4096;
constexpr guint native_video_flag = 0x40;     // playbin: no converters in front of the video sink

struct Rect {
    LONG left = 0, top = 0, width = 1, height = 1;
};

// X carries positions in 16 signed bits and sizes in 16 unsigned bits, sizes at least 1.
uint32_t at_least_one(LONG v) { return v < 1 ? 1u : v > 32767 ? 32767u : uint32_t(v); }
uint32_t coordinate(LONG v) { return uint32_t(int32_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v)); }

}  // namespace

struct FilterGraph::WindowState {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    uint16_t screen_width = 0, screen_height = 0;
    xcb_window_t window = 0;   // the video window
    xcb_window_t picture = 0;  // inside it, at the destination rectangle; the sink draws here
    GstElement* crop = nullptr;  // the elements of the sink bin, owned by it
    GstElement* size = nullptr;
    GstElement* sink = nullptr;

    // What the crop and the scaler are to be set to. They change only on the streaming thread,
    // just before a picture (or the caps of a new picture size) enters the crop, so none is on
    // its way through them: a change in the middle of the stream's caps query can leave it
    // unable to negotiate. Guarded by settings_lock, which the streaming thread takes too.
    struct Settings {
        Rect source;                              // in native pixels
        int native_width = 0, native_height = 0;  // 0: no source rectangle set yet
        int width = 0, height = 0;                // the scaled picture; 0: not set yet
    };
    std::mutex settings_lock;
    Settings wanted;

    // Read and written on the streaming thread only.
    struct Crop {
        gint left = 0, top = 0, right = 0, bottom = 0;
        bool operator==(const Crop&) const = default;
    };
    int input_width = 0, input_height = 0;  // the size of the pictures entering the crop
    Crop applied_crop;
    int applied_width = 0, applied_height = 0;

    bool laid_out = false;  // sizes set from the rendered video
    xcb_window_t owner = 0; // 0: none, the window sits on the root
    OAHWND drain = 0;       // recorded; input reaches the owner by itself
    LONG style = 0;
    bool visible = false;
    bool full_screen = false;
    Rect window_rect;
    Rect source;
    Rect destination;
    bool default_destination = true;  // follows the window's size
};

namespace {

using WindowState = FilterGraph::WindowState;

void sync(WindowState& w) { std::free(xcb_get_input_focus_reply(w.connection, xcb_get_input_focus(w.connection), nullptr)); }

// The size the sink now draws at, 0 by 0 before the first picture.
void negotiated_size(WindowState& w, int& width, int& height) {
    width = height = 0;
    GstPad* pad = gst_element_get_static_pad(w.sink, "sink");
    if (!pad) return;
    if (GstCaps* caps = gst_pad_get_current_caps(pad)) {
        if (gst_caps_get_size(caps) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &width);
            gst_structure_get_int(s, "height", &height);
        }
        gst_caps_unref(caps);
    }
    gst_object_unref(pad);
}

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
    sync(w);
    gst_video_overlay_expose(GST_VIDEO_OVERLAY(w.sink));
}

// The part [start, start + length) of a native extent mapped onto an extent of `to` pixels (the
// stream's size can change after the file was rendered), kept inside it and at least one pixel
// long: the crop never leaves the scaler an empty picture. Returns the pixels cut before and after.
std::pair<gint, gint> cut(LONG start, LONG length, int native, int to) {
    if (to < 1) return {0, 0};
    gint64 first = native > 0 ? gint64(start) * to / native : 0;
    gint64 end = native > 0 ? (gint64(start) + length) * to / native : to;
    first = std::clamp<gint64>(first, 0, to - 1);
    end = std::clamp<gint64>(end, first + 1, to);
    return {gint(first), gint(to - end)};
}

WindowState::Crop crop_for(const WindowState::Settings& s, int width, int height) {
    if (!s.native_width || !s.native_height) return {};
    auto [left, right] = cut(s.source.left, s.source.width, s.native_width, width);
    auto [top, bottom] = cut(s.source.top, s.source.height, s.native_height, height);
    return {left, top, right, bottom};
}

// The scaler's output: progressive (a picture the deinterlacer let through interlaced cannot
// negotiate rather than reach the scaler), of the size given when there is one.
GstCaps* scaled_caps(int width, int height) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "interlace-mode", G_TYPE_STRING, "progressive", nullptr);
    if (width > 0 && height > 0)
        gst_caps_set_simple(caps, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "pixel-aspect-ratio",
                            GST_TYPE_FRACTION, 1, 1, nullptr);
    return caps;
}

// On the streaming thread, for each picture and each new picture size before they enter the
// crop. The bin holds no queue after the crop, so the picture before has left it. (An idle
// probe would not do: a pad does not know a picture is below it, so the probe ran at once
// beside the picture.)
GstPadProbeReturn apply_settings(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& w = *static_cast<WindowState*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) return GST_PAD_PROBE_OK;
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            gst_structure_get_int(s, "width", &w.input_width);
            gst_structure_get_int(s, "height", &w.input_height);
        }
    }
    WindowState::Settings s;
    {
        std::lock_guard<std::mutex> hold(w.settings_lock);
        s = w.wanted;
    }
    // The elements are set outside the lock: setting them sends events upstream.
    WindowState::Crop crop = crop_for(s, w.input_width, w.input_height);
    if (!(crop == w.applied_crop)) {
        w.applied_crop = crop;
        g_object_set(w.crop, "left", crop.left, "top", crop.top, "right", crop.right, "bottom", crop.bottom, nullptr);
    }
    if (s.width && (s.width != w.applied_width || s.height != w.applied_height)) {
        w.applied_width = s.width;
        w.applied_height = s.height;
        GstCaps* caps = scaled_caps(s.width, s.height);
        g_object_set(w.size, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    return GST_PAD_PROBE_OK;
}

// Asks for new settings: they come with the next picture (for a paused graph, the one the
// refresh sends).
void change_settings(WindowState& w, const WindowState::Settings& settings) {
    std::lock_guard<std::mutex> hold(w.settings_lock);
    w.wanted = settings;
}

WindowState::Settings settings_now(WindowState& w) {
    std::lock_guard<std::mutex> hold(w.settings_lock);
    return w.wanted;
}

// Puts both windows and the scaler where the state says.
void apply_geometry(FilterGraph& graph, WindowState& w) {
    Rect outer = w.window_rect;
    Rect inner = w.default_destination ? Rect{0, 0, outer.width, outer.height} : w.destination;
    if (w.full_screen) {
        outer = Rect{0, 0, w.screen_width, w.screen_height};
        inner = outer;
    }
    const uint32_t outer_values[] = {coordinate(outer.left), coordinate(outer.top), at_least_one(outer.width),
                                     at_least_one(outer.height)};
    const uint32_t inner_values[] = {coordinate(inner.left), coordinate(inner.top), at_least_one(inner.width),
                                     at_least_one(inner.height)};
    const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    xcb_configure_window(w.connection, w.window, mask, outer_values);
    xcb_configure_window(w.connection, w.picture, mask, inner_values);

    // The picture is scaled to the destination's size, up to a bound that keeps a frame's memory
    // sane; a larger destination shows the bounded picture centred.
    WindowState::Settings settings = settings_now(w);
    settings.width = std::min(int(at_least_one(inner.width)), max_picture_side);
    settings.height = std::min(int(at_least_one(inner.height)), max_picture_side);
    change_settings(w, settings);
    sync(w);
    int drawn_width = 0, drawn_height = 0;
    negotiated_size(w, drawn_width, drawn_height);
    if (drawn_width != settings.width || drawn_height != settings.height) refresh_picture(graph);
    expose(w);
}

void apply_crop(FilterGraph& graph, WindowState& w) {
    const auto& facts = graph.facts();
    WindowState::Settings settings = settings_now(w);
    settings.source = w.source;
    settings.native_width = facts.width;
    settings.native_height = facts.height;
    change_settings(w, settings);
    refresh_picture(graph);
    expose(w);
}

// The first time the window is used after the file was rendered: the window, the source and the
// destination take the native size of the video.
bool ready(FilterGraph& graph) {
    WindowState* w = graph.window_state;
    if (!w || !graph.rendered() || !graph.facts().has_video) return false;
    if (!w->laid_out) {
        w->laid_out = true;
        const auto& facts = graph.facts();
        w->window_rect = Rect{0, 0, facts.width, facts.height};
        w->source = w->window_rect;
        w->destination = w->window_rect;
        apply_geometry(graph, *w);
    }
    return true;
}

void show(WindowState& w, bool on) {
    if (on)
        xcb_map_window(w.connection, w.window);
    else
        xcb_unmap_window(w.connection, w.window);
}

bool valid_boolean(LONG v) { return v == OATRUE || v == OAFALSE; }

// WM_NAME holds Latin-1; characters beyond it show as '?' there and exactly in _NET_WM_NAME.
std::string latin1_of(const WCHAR* text) {
    std::string out;
    for (const WCHAR* p = text; p && *p; ++p) out += *p <= 0xFF ? char(*p) : '?';
    return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// Reparents the video window; false when the new parent is not a window.
bool reparent(WindowState& w, xcb_window_t parent, LONG x, LONG y) {
    xcb_void_cookie_t cookie =
        xcb_reparent_window_checked(w.connection, w.window, parent, int16_t(coordinate(x)), int16_t(coordinate(y)));
    if (xcb_generic_error_t* error = xcb_request_check(w.connection, cookie)) {
        std::free(error);
        return false;
    }
    return true;
}

}  // namespace

bool answer_window_request(FilterGraph& graph, GstMessage* message) {
    if (!gst_is_video_overlay_prepare_window_handle_message(message)) return false;
    WindowState* w = graph.window_state;
    if (!w || !GST_IS_VIDEO_OVERLAY(GST_MESSAGE_SRC(message))) return false;
    gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)), w->picture);
    return true;
}

void service_window(FilterGraph& graph) {
    WindowState* w = graph.window_state;
    if (!w || !ready(graph)) return;
    bool exposed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(w->connection)) {
        if ((event->response_type & 0x7F) == XCB_EXPOSE) exposed = true;
        std::free(event);
    }
    if (exposed) gst_video_overlay_expose(GST_VIDEO_OVERLAY(w->sink));
}

// Without an X display, or without one of the elements of the chain, the video plays unseen in
// real time.
GstElement* FilterGraph::make_video_sink() {
    GstElement* input = gst_element_factory_make("videoconvert", nullptr);
    GstElement* progressive = gst_element_factory_make("deinterlace", nullptr);
    GstElement* crop = gst_element_factory_make("videocrop", nullptr);
    GstElement* scale = gst_element_factory_make("videoscale", nullptr);
    GstElement* size = gst_element_factory_make("capsfilter", nullptr);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    GstElement* sink = gst_element_factory_make("ximagesink", nullptr);
    xcb_connection_t* connection = nullptr;
    int screen_number = 0;
    if (input && progressive && crop && scale && size && convert && sink) {
        connection = xcb_connect(nullptr, &screen_number);
        if (xcb_connection_has_error(connection)) {
            xcb_disconnect(connection);
            connection = nullptr;
        }
    }
    if (!connection) {
        for (GstElement* e : {input, progressive, crop, scale, size, convert, sink})
            if (e) gst_object_unref(gst_object_ref_sink(e));
        return real_time_fake_sink();
    }

    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    auto* w = new WindowState;
    w->connection = connection;
    w->root = screen->root;
    w->screen_width = screen->width_in_pixels;
    w->screen_height = screen->height_in_pixels;
    // Black around the destination rectangle; the picture window keeps what is drawn in it.
    w->window = xcb_generate_id(connection);
    const uint32_t outer_values[] = {screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, w->window, w->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, outer_values);
    w->picture = xcb_generate_id(connection);
    const uint32_t inner_values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, w->picture, w->window, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      inner_values);
    xcb_map_window(connection, w->picture);  // shows once the video window is mapped
    xcb_flush(connection);

    // One picture out for each picture in, each from one field interpolated: cheap enough for
    // large pictures, and the frame rate stays the stream's.
    gst_util_set_object_arg(G_OBJECT(progressive), "method", "linear");
    gst_util_set_object_arg(G_OBJECT(progressive), "fields", "top");
    g_object_set(scale, "add-borders", FALSE, nullptr);
    GstCaps* any_size = scaled_caps(0, 0);
    g_object_set(size, "caps", any_size, nullptr);
    gst_caps_unref(any_size);
    g_object_set(sink, "handle-events", FALSE, "force-aspect-ratio", FALSE, nullptr);
    gst_util_set_object_arg(G_OBJECT(sink), "pixel-aspect-ratio", "1/1");
    GstElement* bin = gst_bin_new("video-window-sink");
    gst_bin_add_many(GST_BIN(bin), input, progressive, crop, scale, size, convert, sink, nullptr);
    gst_element_link_many(input, progressive, crop, scale, size, convert, sink, nullptr);
    // The bin converts and scales by itself: a scaler in front of it would meet the destination
    // size first and keep the picture's shape with borders instead of stretching it.
    if (pipeline_) {
        guint flags = 0;
        g_object_get(pipeline_, "flags", &flags, nullptr);
        g_object_set(pipeline_, "flags", flags | native_video_flag, nullptr);
    }
    GstPad* target = gst_element_get_static_pad(input, "sink");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", target));
    gst_object_unref(target);
    GstPad* crop_input = gst_element_get_static_pad(crop, "sink");
    gst_pad_add_probe(crop_input, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                      apply_settings, w, nullptr);
    gst_object_unref(crop_input);
    w->crop = crop;
    w->size = size;
    w->sink = sink;
    window_state = w;
    return bin;
}

void FilterGraph::destroy_window_state() {
    if (!window_state) return;
    xcb_destroy_window(window_state->connection, window_state->window);
    xcb_flush(window_state->connection);
    xcb_disconnect(window_state->connection);
    delete window_state;
    window_state = nullptr;
}

HRESULT FilterGraph::put_Caption(BSTR caption) {
    if (!ready(*this)) return E_NOINTERFACE;
    WindowState& w = *window_state;
    std::string latin1 = latin1_of(caption), utf8 = utf8_of(caption);
    xcb_change_property(w.connection, XCB_PROP_MODE_REPLACE, w.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(latin1.size()), latin1.data());
    xcb_atom_t net_wm_name = atom(w.connection, "_NET_WM_NAME");
    xcb_atom_t utf8_string = atom(w.connection, "UTF8_STRING");
    if (net_wm_name != XCB_ATOM_NONE && utf8_string != XCB_ATOM_NONE)
        xcb_change_property(w.connection, XCB_PROP_MODE_REPLACE, w.window, net_wm_name, utf8_string, 8,
                            uint32_t(utf8.size()), utf8.data());
    xcb_flush(w.connection);
    return S_OK;
}

// On X the video window is always a child of its owner (or of the root); the style is kept.
HRESULT FilterGraph::put_WindowStyle(LONG style) {
    if (!ready(*this)) return E_NOINTERFACE;
    window_state->style = style;
    return S_OK;
}

HRESULT FilterGraph::put_Visible(LONG visible) {
    if (!ready(*this)) return E_NOINTERFACE;
    if (!valid_boolean(visible)) return E_INVALIDARG;
    WindowState& w = *window_state;
    w.visible = visible == OATRUE;
    w.style = w.visible ? (w.style | WS_VISIBLE) : (w.style & ~WS_VISIBLE);
    if (!w.full_screen) show(w, w.visible);
    expose(w);
    return S_OK;
}

HRESULT FilterGraph::put_Owner(OAHWND owner) {
    if (!ready(*this)) return E_NOINTERFACE;
    WindowState& w = *window_state;
    if (owner < 0 || owner > OAHWND(UINT32_MAX)) return E_INVALIDARG;
    xcb_window_t parent = owner ? xcb_window_t(owner) : w.root;
    if (!w.full_screen && !reparent(w, parent, w.window_rect.left, w.window_rect.top)) return E_INVALIDARG;
    w.owner = xcb_window_t(owner);
    expose(w);
    return S_OK;
}

// Nothing to forward: our windows select no input, so it reaches their ancestors.
HRESULT FilterGraph::put_MessageDrain(OAHWND drain) {
    if (!ready(*this)) return E_NOINTERFACE;
    window_state->drain = drain;
    return S_OK;
}

HRESULT FilterGraph::SetWindowForeground(LONG focus) {
    if (!ready(*this)) return E_NOINTERFACE;
    if (!valid_boolean(focus)) return E_INVALIDARG;
    WindowState& w = *window_state;
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(w.connection, w.window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    if (focus == OATRUE && w.visible)
        xcb_set_input_focus(w.connection, XCB_INPUT_FOCUS_PARENT, w.window, XCB_CURRENT_TIME);
    expose(w);
    return S_OK;
}

// Full screen: the window leaves its owner for the root, unmanaged, covering the screen, with
// the picture over all of it; leaving restores owner, place, rectangles and visibility.
HRESULT FilterGraph::put_FullScreenMode(LONG full_screen) {
    if (!ready(*this)) return E_NOINTERFACE;
    if (!valid_boolean(full_screen)) return E_INVALIDARG;
    WindowState& w = *window_state;
    bool on = full_screen == OATRUE;
    if (on == w.full_screen) return S_OK;
    xcb_unmap_window(w.connection, w.window);
    const uint32_t override_redirect[] = {on ? 1u : 0u};
    xcb_change_window_attributes(w.connection, w.window, XCB_CW_OVERRIDE_REDIRECT, override_redirect);
    w.full_screen = on;
    if (on) {
        reparent(w, w.root, 0, 0);
    } else if (!reparent(w, w.owner ? w.owner : w.root, w.window_rect.left, w.window_rect.top)) {
        reparent(w, w.root, w.window_rect.left, w.window_rect.top);  // the owner is gone
        w.owner = 0;
    }
    apply_geometry(*this, w);
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(w.connection, w.window, XCB_CONFIG_WINDOW_STACK_MODE, above);
    show(w, on || w.visible);
    expose(w);
    return S_OK;
}

HRESULT FilterGraph::SetWindowPosition(LONG left, LONG top, LONG width, LONG height) {
    if (!ready(*this)) return E_NOINTERFACE;
    if (width < 0 || height < 0) return E_INVALIDARG;
    WindowState& w = *window_state;
    w.window_rect = Rect{left, top, width, height};
    if (!w.full_screen) apply_geometry(*this, w);
    return S_OK;
}

// The rectangle must lie inside the native picture.
HRESULT FilterGraph::SetSourcePosition(LONG left, LONG top, LONG width, LONG height) {
    if (!ready(*this)) return E_NOINTERFACE;
    const auto& f = facts();
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || width > f.width - left || height > f.height - top)
        return E_INVALIDARG;
    window_state->source = Rect{left, top, width, height};
    apply_crop(*this, *window_state);
    return S_OK;
}

HRESULT FilterGraph::SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) {
    if (!ready(*this)) return E_NOINTERFACE;
    if (width <= 0 || height <= 0) return E_INVALIDARG;
    WindowState& w = *window_state;
    w.destination = Rect{left, top, width, height};
    w.default_destination = false;
    if (!w.full_screen) apply_geometry(*this, w);
    return S_OK;
}

}  // namespace platform::gst
