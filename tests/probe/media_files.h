// The test media made at build time, and what ffprobe says about them.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "shell.h"

namespace media_files {

inline std::string path(const std::string& name) { return std::string(MEDIA_DIR) + "/" + name; }

using support::run;

// key=value of the first stream of a type ("v" or "a") and of the format; empty when absent.
struct Probe {
    std::map<std::string, std::string> video, audio, format;
    bool has(const std::map<std::string, std::string>& m, const char* key) const { return m.count(key) > 0; }
};

inline std::map<std::string, std::string> parse(const std::string& text) {
    std::map<std::string, std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        size_t eq = line.find('=');
        if (eq != std::string::npos && !out.count(line.substr(0, eq))) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

inline Probe ffprobe(const std::string& file) {
    const std::string base = "ffprobe -v error -of default=nw=1 ";
    Probe p;
    p.video = parse(run(base + "-count_frames -select_streams v:0 -show_entries "
                               "stream=codec_name,width,height,avg_frame_rate,sample_aspect_ratio,display_aspect_ratio,"
                               "nb_read_frames,start_time,duration '" + file + "'"));
    p.audio = parse(run(base + "-select_streams a:0 -show_entries stream=codec_name,duration '" + file + "'"));
    p.format = parse(run(base + "-show_entries format=duration '" + file + "'"));
    return p;
}

// "30000/1001" as a number.
inline double fraction(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return std::atof(text.c_str());
    double d = std::atof(text.c_str() + slash + 1);
    return d == 0 ? 0 : std::atof(text.substr(0, slash).c_str()) / d;
}

}  // namespace media_files
