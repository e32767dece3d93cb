// A private X server for the window tests: Xvfb started on a free display and ended by its pid,
// and the few Xlib reads the tests make of it.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace display {

class Server {
public:
    // Starts Xvfb with one screen of the size given; DISPLAY names it for this process.
    bool start(int width, int height) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            // The server ends with the test, also when the test is killed or aborts.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        name_ = ":" + number;
        setenv("DISPLAY", name_.c_str(), 1);
        return true;
    }
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }
    ~Server() { stop(); }
    const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

struct Rgb {
    int r, g, b;
};

inline int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The test's own connection: an owner window and reads of what the screen shows.
class Client {
public:
    bool open() {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return false;
        XSetErrorHandler(ignore_errors);
        return true;
    }
    ~Client() {
        if (display_) XCloseDisplay(display_);
    }
    Display* get() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }

    // A mapped top-level window filled with white.
    Window make_window(int x, int y, int width, int height) {
        Window w = XCreateSimpleWindow(display_, root(), x, y, width, height, 0, 0, WhitePixel(display_, 0));
        XSetWindowAttributes a;
        a.override_redirect = True;
        XChangeWindowAttributes(display_, w, CWOverrideRedirect, &a);
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }
    void destroy(Window w) {
        XDestroyWindow(display_, w);
        XSync(display_, False);
    }

    // The colour the screen shows at a point of the root window.
    Rgb pixel(int x, int y) {
        XSync(display_, False);
        XImage* image = XGetImage(display_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return {-1, -1, -1};
        unsigned long p = XGetPixel(image, 0, 0);
        Rgb out{int((p & image->red_mask) >> 16), int((p & image->green_mask) >> 8), int(p & image->blue_mask)};
        XDestroyImage(image);
        return out;
    }

    std::vector<Window> children(Window w) {
        Window root_return, parent;
        Window* list = nullptr;
        unsigned n = 0;
        std::vector<Window> out;
        if (XQueryTree(display_, w, &root_return, &parent, &list, &n)) out.assign(list, list + n);
        if (list) XFree(list);
        return out;
    }
    Window parent(Window w) {
        Window root_return, parent = 0;
        Window* list = nullptr;
        unsigned n = 0;
        XQueryTree(display_, w, &root_return, &parent, &list, &n);
        if (list) XFree(list);
        return parent;
    }
    bool attributes(Window w, XWindowAttributes& out) { return XGetWindowAttributes(display_, w, &out) != 0; }
    std::string name(Window w) {
        char* text = nullptr;
        std::string out;
        if (XFetchName(display_, w, &text) && text) out = text;
        if (text) XFree(text);
        return out;
    }

private:
    Display* display_ = nullptr;
};

}  // namespace display
