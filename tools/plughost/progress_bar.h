// The progress bar of a job on a terminal, on standard error: how far IN has been read, the
// pictures and groups counted. Status texts clear it first, so each has a line of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace plughost {

inline bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    void draw(uint64_t pos, uint64_t size, const std::string& frames, const std::string& gops) {
        if (!shown_) return;
        constexpr int width = 30;
        double part = size ? static_cast<double>(pos) / static_cast<double>(size) : 0.0;
        if (part > 1) part = 1;
        int filled = static_cast<int>(part * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        char line[160];
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %.1f / %.1f MB  %s pictures  %s GOPs", bar.c_str(),
                      static_cast<int>(part * 100), static_cast<double>(pos) / 1e6,
                      static_cast<double>(size) / 1e6, frames.c_str(), gops.c_str());
        std::string text = line;
        if (text.size() < last_) text.append(last_ - text.size(), ' ');
        last_ = text.size();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    // Ends the bar's line where it stands, so that the next text has a line of its own.
    void break_line() {
        if (!shown_ || !last_) return;
        std::fputs("\n", stderr);
        std::fflush(stderr);
        last_ = 0;
    }
    void clear() {
        if (!shown_ || !last_) return;
        std::fprintf(stderr, "\r%s\r", std::string(last_, ' ').c_str());
        std::fflush(stderr);
        last_ = 0;
    }

private:
    bool shown_;
    size_t last_ = 0;
};

}  // namespace plughost
