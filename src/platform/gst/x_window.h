// The video window on X: our own connection, the window the host places, and inside it the
// picture window the sink draws into, at the destination rectangle. The connection is XCB's: its
// errors come back per request instead of ending the process. Our windows select no input, so
// the keyboard and mouse reach the owner window.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

#include "platform/com/com.h"

namespace platform::gst {

struct Rect {
    LONG left = 0, top = 0, width = 1, height = 1;
};

// X carries positions in 16 signed bits and sizes in 16 unsigned bits, sizes at least 1.
inline uint32_t at_least_one(LONG v) { return v < 1 ? 1u : v > 32767 ? 32767u : uint32_t(v); }
inline uint32_t coordinate(LONG v) { return uint32_t(int32_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v)); }

class XWindow {
public:
    // Connects to the display and makes both windows, unmapped and 1 by 1 on the root; null
    // without a display.
    static std::unique_ptr<XWindow> open();
    ~XWindow();  // destroys the windows and disconnects
    XWindow(const XWindow&) = delete;
    XWindow& operator=(const XWindow&) = delete;

    xcb_window_t root() const { return root_; }
    xcb_window_t picture() const { return picture_; }
    LONG screen_width() const { return screen_width_; }
    LONG screen_height() const { return screen_height_; }

    // Places the video window in its parent and the picture window inside it.
    void place(const Rect& outer, const Rect& inner);
    // Makes the video window a child of parent at (x, y); false when parent is not a window.
    bool reparent(xcb_window_t parent, LONG x, LONG y);
    void show(bool on);
    // Unmapped, and left to the window manager or not (override-redirect).
    void unmap_unmanaged(bool unmanaged);
    void raise();
    void focus();
    // WM_NAME (Latin-1, '?' beyond it) and _NET_WM_NAME (UTF-8).
    void set_caption(LPCWSTR caption);
    // Waits until the server has handled every request sent.
    void sync();
    // Reads the events waiting; true when the picture window lost some of what it showed.
    bool take_exposure();

private:
    explicit XWindow(xcb_connection_t* connection) : connection_(connection) {}
    xcb_atom_t atom(const char* name);

    xcb_connection_t* connection_;
    xcb_window_t root_ = 0;
    LONG screen_width_ = 0, screen_height_ = 0;
    xcb_window_t window_ = 0;   // the video window
    xcb_window_t picture_ = 0;  // inside it, at the destination rectangle; the sink draws here
};

}  // namespace platform::gst
