// Files for the script-check tests, made at test time in a temporary folder: AVI files from
// ffmpeg, scripts and other files written as given.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "shell.h"

namespace test_media {

class Folder {
public:
    // A fresh folder under the system's temporary folder, removed with everything in it.
    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string path(const std::string& name) const { return root_.path() + "/" + name; }
    // Writes bytes to name and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    support::TempFolder root_{"script-check"};
};

enum class Streams { video_and_audio, video_only, audio_only };

// An AVI file made by ffmpeg (MJPEG video, PCM audio, -threads 1); empty on failure.
std::string make_avi(const Folder& folder, const std::string& name, Streams streams);

// ffprobe's codec_type of each stream in file order ("video", "audio").
std::vector<std::string> probe_stream_kinds(const std::string& path);

using support::run;

}  // namespace test_media
