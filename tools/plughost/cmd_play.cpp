// play FILE: plays a media file in a window of our own through darvion32's DXV_ functions.
// The video is a child of that window; a bar under it shows the position and the state.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "file_problems.h"
#include "hostemu.h"
#include "options.h"

#ifndef _WIN32
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace plughost {

namespace {

const std::string usage_text = help_text(
    play_command,
    "usage: plughost play FILE [--exit-at-end]\n"
    "  Plays FILE in a window through darvion32's DXV_ functions; the window has the picture's\n"
    "  display shape (the probe's display ratio) and a status bar under it.\n"
    "  Keys: space pause/play, s stop, Left/Right seek 5 s, Up/Down seek 30 s, Home to the start,\n"
    "        f full screen on/off, q or Escape quit.\n",
    17,
    "  The position and state also go to standard output: one line rewritten in place on a\n"
    "  terminal, otherwise a line a second (and one for each change of state).\n"
    "  Exit status 0 after playing, 1 when the file cannot be opened, 2 for a usage or window error.\n");

struct Options {
    std::string file;
    bool exit_at_end = false;
    bool help = false;
};

// False (with the reason on stderr) for a word the command does not know or a missing file.
bool parse_options(const Args& args, Options& out) {
    const Parsed p = plughost::parse_options({.command = play_command, .dash_options = true, .max_words = 1}, args);
    using Kind = ParseError::Kind;
    if (p.error.kind == Kind::extra_word) {
        std::fprintf(stderr, "plughost: play: one file only ('%s' is a second)\n", p.error.word.c_str());
        return false;
    }
    if (!p.ok()) {
        std::fprintf(stderr, "plughost: play: unknown option '%s'\n", p.error.word.c_str());
        return false;
    }
    out.help = p.help;
    out.exit_at_end = p.find("--exit-at-end") != nullptr;
    if (!p.words.empty()) out.file = p.words[0];
    if (out.file.empty() && !out.help) {
        std::fputs("plughost: play: no file given\n", stderr);
        return false;
    }
    return true;
}

// --help: the usage on stdout and status 0; a usage error: the usage on stderr and status 2.
// -1 when the command goes on.
int usage_status(const Args& args, Options& options) {
    if (!parse_options(args, options)) {
        std::fputs(usage_text.c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(usage_text.c_str(), stdout);
        return 0;
    }
    return -1;
}

#ifndef _WIN32
// The player's side: each call is one script function, its answers read from the host's variables.
struct Player {
    hostemu::Plugin& plugin;
    int32_t call(const char* name, const std::vector<hostemu::Arg>& args = {}) { return plugin.call(name, args); }
    std::string read(const char* function, const char* variable) {
        call(function);
        return hostemu::Host::instance().variable(variable);
    }
    double position() { return std::atof(read("DXV_GETPOS", "velmor.dxv_pos").c_str()); }
    double duration() { return std::atof(read("DXV_GETDUR", "velmor.dxv_dur").c_str()); }
    std::string state() { return read("DXV_STATE", "velmor.dxv_state"); }
    void seek_by(int seconds) {
        int to = int(position()) + seconds;
        call("DXV_SETPOS", {to < 0 ? 0 : to});
    }
};

std::string status_line(Player& player, const std::string& state) {
    char text[160];
    std::snprintf(text, sizeof text, "%9.3f / %.3f s   %s", player.position(), player.duration(), state.c_str());
    return text;
}
#endif

}  // namespace

#ifdef _WIN32

int cmd_play(const Args& args) {
    Options options;
    if (int status = usage_status(args, options); status >= 0) return status;
    std::fputs("plughost: 'play' needs an X display and is built on Linux only\n", stderr);
    return 2;
}

#else

namespace {

constexpr int bar_height = 22;

struct Screen {
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    Atom delete_window = 0;
    int width = 0, height = 0;  // of the whole window
    bool full_screen = false;

    void draw_bar(const std::string& text) {
        XSetForeground(display, gc, BlackPixel(display, DefaultScreen(display)));
        XFillRectangle(display, window, gc, 0, height - bar_height, unsigned(width), bar_height);
        XSetForeground(display, gc, WhitePixel(display, DefaultScreen(display)));
        XDrawString(display, window, gc, 6, height - 6, text.c_str(), int(text.size()));
        XFlush(display);
    }
};

int quiet_errors(Display*, XErrorEvent*) { return 0; }

// Why the player could not open a file: the system's reason, as info gives it, or else that
// nothing in it plays. A pipe or a device is never opened: it could block.
std::string open_problem(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    std::string why = read_problem(file);
    return why.empty() ? "no stream in it can be played" : why;
}

// The picture as it is meant to be seen: the native height and the width that the probe's
// display ratio gives (the native width when the probe finds no ratio, as for square pixels),
// made smaller to fit the screen if need be; never below 1 by 1.
void display_size(hostemu::Plugin& plugin, const std::string& file, int max_width, int max_height, int& width,
                  int& height) {
    int ratio_x = 0, ratio_y = 0;
    if (plugin.call("DX_GETINFO", {file}) == 0 &&
        std::sscanf(hostemu::Host::instance().variable("velmor.dx_darDisplay").c_str(), "%d : %d", &ratio_x,
                    &ratio_y) == 2 &&
        ratio_x > 0 && ratio_y > 0)
        width = int(std::lround(double(height) * ratio_x / ratio_y));
    if (width > max_width || height > max_height) {
        double scale = std::min(double(max_width) / width, double(max_height) / height);
        width = int(width * scale);
        height = int(height * scale);
    }
    width = std::max(width, 1);
    height = std::max(height, 1);
}

// The status on standard output: rewritten in place on a terminal; elsewhere (a log, a pipe) a
// line a second and one at each change of state, so that the output stays readable.
struct StatusPrinter {
    bool terminal = isatty(STDOUT_FILENO) == 1;
    std::string last_line, last_state;
    std::chrono::steady_clock::time_point last_time;

    void show(const std::string& line, const std::string& state) {
        if (terminal) {
            if (line == last_line) return;
            std::printf("\r%s   ", line.c_str());
        } else {
            auto now = std::chrono::steady_clock::now();
            if (line == last_line || (state == last_state && now - last_time < std::chrono::seconds(1))) return;
            std::printf("%s\n", line.c_str());
            last_time = now;
        }
        std::fflush(stdout);
        last_line = line;
        last_state = state;
    }
    void finish() {
        if (terminal) std::printf("\n");
        std::fflush(stdout);
    }
};

// A window of its own with the bar under the picture, mapped; false when there is no display.
bool open_window(Screen& screen, const std::string& file) {
    screen.display = XOpenDisplay(nullptr);
    if (!screen.display) {
        std::fputs("plughost: cannot open the X display (is DISPLAY set?)\n", stderr);
        return false;
    }
    XSetErrorHandler(quiet_errors);
    Display* d = screen.display;
    int s = DefaultScreen(d);
    screen.width = 640;
    screen.height = 480 + bar_height;
    screen.window = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, unsigned(screen.width), unsigned(screen.height), 0,
                                        BlackPixel(d, s), BlackPixel(d, s));
    XSelectInput(d, screen.window, KeyPressMask | StructureNotifyMask | ExposureMask);
    screen.delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(d, screen.window, &screen.delete_window, 1);
    std::string title = "plughost play - " + file;
    XStoreName(d, screen.window, title.c_str());
    screen.gc = XCreateGC(d, screen.window, 0, nullptr);
    XMapWindow(d, screen.window);
    XSync(d, False);
    return true;
}

// The window takes the picture's display size; a file without video keeps a small one.
void fit_window(Screen& screen, Player& player, const std::string& file) {
    Display* d = screen.display;
    int s = DefaultScreen(d);
    auto& host = hostemu::Host::instance();
    if (player.call("DXV_GETSIZE") == 0) {
        int width = std::atoi(host.variable("velmor.dxv_width").c_str());
        int height = std::atoi(host.variable("velmor.dxv_height").c_str());
        display_size(player.plugin, file, DisplayWidth(d, s), DisplayHeight(d, s) - bar_height, width, height);
        screen.width = width;
        screen.height = height + bar_height;
    } else {
        screen.width = 480;
        screen.height = bar_height;
    }
    XResizeWindow(d, screen.window, unsigned(screen.width), unsigned(screen.height));
    player.call("DXV_PUTWINDOW", {0, 0, screen.width, screen.height - bar_height});
}

// A key pressed: what it asks of the player. True for quit.
bool on_key(Screen& screen, Player& player, KeySym key) {
    if (key == XK_q || key == XK_Escape) return true;
    if (key == XK_space) {
        std::string state = player.state();
        player.call(state == "Running" ? "DXV_PAUSE" : "DXV_PLAY");
    } else if (key == XK_s) {
        player.call("DXV_STOP");
    } else if (key == XK_Left || key == XK_Right || key == XK_Up || key == XK_Down) {
        player.seek_by(key == XK_Left ? -5 : key == XK_Right ? 5 : key == XK_Up ? 30 : -30);
    } else if (key == XK_Home) {
        player.call("DXV_SETPOS", {0});
    } else if (key == XK_f) {
        screen.full_screen = !screen.full_screen;
        player.call("DXV_FULLSCREEN", {screen.full_screen ? 1 : 0});
    }
    return false;
}

// One event of the window. True for quit; redraw is set when the bar must be drawn again.
bool on_event(Screen& screen, Player& player, XEvent& event, bool& redraw) {
    if (event.type == ConfigureNotify && event.xconfigure.window == screen.window &&
        (event.xconfigure.width != screen.width || event.xconfigure.height != screen.height)) {
        screen.width = event.xconfigure.width;
        screen.height = event.xconfigure.height;
        int video_height = screen.height - bar_height;
        player.call("DXV_PUTWINDOW", {0, 0, screen.width, video_height < 1 ? 1 : video_height});
        redraw = true;
    } else if (event.type == Expose) {
        redraw = true;
    } else if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == screen.delete_window) {
        return true;
    } else if (event.type == KeyPress) {
        redraw = true;
        return on_key(screen, player, XLookupKeysym(&event.xkey, 0));
    }
    return false;
}

}  // namespace

int cmd_play(const Args& args) {
    Options options;
    if (int status = usage_status(args, options); status >= 0) return status;
    const std::string& file = options.file;

    std::string error;
    auto plugin = hostemu::Plugin::load(library_path("darvion32"), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    Screen screen;
    if (!open_window(screen, file)) return 2;
    Display* d = screen.display;
    Player player{*plugin};
    if (player.call("DXV_OPEN", {file, int32_t(screen.window)}) != 0) {
        std::fprintf(stderr, "plughost: cannot open '%s': %s\n", file.c_str(), open_problem(file).c_str());
        XCloseDisplay(d);
        return 1;
    }
    fit_window(screen, player, file);
    player.call("DXV_PLAY");

    const int fd = ConnectionNumber(d);
    bool quit = false;
    std::string last;
    StatusPrinter status;
    while (!quit) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            bool redraw = false;
            if (on_event(screen, player, event, redraw)) quit = true;
            if (redraw) last.clear();
        }
        // One reading of the state per tick: the end shown is the end that quits.
        const std::string state = player.state();
        std::string line = status_line(player, state);
        if (line != last) {
            screen.draw_bar(line);
            last = line;
        }
        status.show(line, state);
        if (options.exit_at_end && state == "Ended") break;
        fd_set read_set;
        FD_ZERO(&read_set);
        FD_SET(fd, &read_set);
        timeval tick{0, 100 * 1000};  // the position is shown ten times a second
        select(fd + 1, &read_set, nullptr, nullptr, &tick);
    }
    status.finish();
    player.call("DXV_CLOSE");
    XFreeGC(d, screen.gc);
    XDestroyWindow(d, screen.window);
    XCloseDisplay(d);
    return 0;
}

#endif

}  // namespace plughost
