/*
 * Keeps two nested X windows on a connection of its own and turns the caller's calls into XCB
 * requests on them. Requests gather in XCB's output buffer: place, show, unmap_unmanaged, raise
 * and focus only queue theirs, while open, set_caption and the destructor flush. reparent, atom
 * and sync wait for the server's answer, which also sends whatever was queued before. After a
 * queue-only call, sync is therefore what makes sure it has taken effect.
 */
#include "platform/gst/x_window.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gst/utf16.h"

namespace platform::gst {

std::unique_ptr<XWindow> XWindow::open() {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even when it fails, so the error state is tested rather than
    // the pointer, and the failed connection must still be disconnected to free it.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    std::unique_ptr<XWindow> x(new XWindow(connection));
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The iterator can only step forward. With a display of :0.1, screen_number is 1 and one step
    // reaches the second screen.
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;
    x->root_ = screen->root;
    x->screen_width_ = screen->width_in_pixels;
    x->screen_height_ = screen->height_in_pixels;
    // Black around the destination rectangle; the picture window keeps what is drawn in it.
    x->window_ = xcb_generate_id(connection);
    const uint32_t outer_values[] = {screen->black_pixel};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, x->window_, x->root_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, outer_values);
    x->picture_ = xcb_generate_id(connection);
    // Values follow the order of their mask bits, lowest first: background, then events. With no
    // background the server does not paint over the picture on an exposure; the Expose event asked
    // for here is what take_exposure looks for.
    const uint32_t inner_values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, x->picture_, x->window_, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK,
                      inner_values);
    xcb_map_window(connection, x->picture_);  // shows once the video window is mapped
    xcb_flush(connection);
    return x;
}

XWindow::~XWindow() {
    // X destroys children with their parent, so picture_ goes too.
    xcb_destroy_window(connection_, window_);
    xcb_flush(connection_);
    xcb_disconnect(connection_);
}

void XWindow::place(const Rect& outer, const Rect& inner) {
    // A left of -10 travels as 0xFFFFFFF6, whose low 16 bits the server reads as -10 again. A
    // width of 0 becomes 1, since X refuses empty windows.
    const uint32_t outer_values[] = {coordinate(outer.left), coordinate(outer.top), at_least_one(outer.width),
                                     at_least_one(outer.height)};
    const uint32_t inner_values[] = {coordinate(inner.left), coordinate(inner.top), at_least_one(inner.width),
                                     at_least_one(inner.height)};
    const uint16_t mask = XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT;
    xcb_configure_window(connection_, window_, mask, outer_values);
    xcb_configure_window(connection_, picture_, mask, inner_values);
}

bool XWindow::reparent(xcb_window_t parent, LONG x, LONG y) {
    // The checked form makes the error come back to xcb_request_check, at the cost of a round
    // trip, instead of landing in the event queue. Clamping comes before the narrowing: 40000
    // becomes 32767, where a bare cast would wrap to -25536.
    xcb_void_cookie_t cookie =
        xcb_reparent_window_checked(connection_, window_, parent, int16_t(coordinate(x)), int16_t(coordinate(y)));
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::free(error);
        return false;
    }
    return true;
}

void XWindow::show(bool on) {
    if (on)
        xcb_map_window(connection_, window_);
    else
        xcb_unmap_window(connection_, window_);
}

void XWindow::unmap_unmanaged(bool unmanaged) {
    // Override-redirect counts at the moment a window is mapped, so the window is taken down first
    // and the new setting holds from the next show(true).
    xcb_unmap_window(connection_, window_);
    const uint32_t override_redirect[] = {unmanaged ? 1u : 0u};
    xcb_change_window_attributes(connection_, window_, XCB_CW_OVERRIDE_REDIRECT, override_redirect);
}

void XWindow::raise() {
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection_, window_, XCB_CONFIG_WINDOW_STACK_MODE, above);
}

// X refuses the focus to a window that is not viewable. The request is unchecked, so such an error
// only reaches the event queue, where take_exposure drops it.
void XWindow::focus() { xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, window_, XCB_CURRENT_TIME); }

xcb_atom_t XWindow::atom(const char* name) {
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE comes back only when the
    // request failed.
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// WM_NAME holds Latin-1; characters beyond it show as '?' there and exactly in _NET_WM_NAME.
void XWindow::set_caption(LPCWSTR caption) {
    std::string latin1 = latin1_of(caption), utf8 = utf8_of(caption);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        uint32_t(latin1.size()), latin1.data());
    xcb_atom_t net_wm_name = atom("_NET_WM_NAME");
    xcb_atom_t utf8_string = atom("UTF8_STRING");
    if (net_wm_name != XCB_ATOM_NONE && utf8_string != XCB_ATOM_NONE)
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, net_wm_name, utf8_string, 8,
                            uint32_t(utf8.size()), utf8.data());
    xcb_flush(connection_);
}

void XWindow::sync() {
    // The server handles a connection's requests in order, so a reply to this one proves the
    // earlier ones are done. The focus itself is not used.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

bool XWindow::take_exposure() {
    bool exposed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks events sent by another client: 0x8C masks to 12, which is Expose.
        // Errors of unchecked requests arrive here as type 0 and are freed like other events.
        if ((event->response_type & 0x7F) == XCB_EXPOSE) exposed = true;
        std::free(event);
    }
    return exposed;
}

}  // namespace platform::gst
