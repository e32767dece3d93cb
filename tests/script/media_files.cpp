/*
 * Supplies the input files for the script tests. Text files are written under a temporary folder,
 * and small AVI clips come from running ffmpeg through the shell. A ffprobe query lists the
 * streams a finished file holds, one line of output per stream.
 */
#include "media_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace test_media {

std::string Folder::write(const std::string& name, const std::string& bytes) const {
    std::string p = path(name);
    // A stream does not create folders, so the parent has to exist before the file is opened.
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
}

std::string make_avi(const Folder& folder, const std::string& name, Streams streams) {
    std::string out = folder.path(name);
    std::string video = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
    std::string audio = "-f lavfi -i sine=frequency=440:sample_rate=8000 ";
    std::string inputs = streams == Streams::video_and_audio ? video + audio
                         : streams == Streams::video_only    ? video
                                                             : audio;
    std::string codecs = streams == Streams::video_and_audio ? "-c:v mjpeg -c:a pcm_s16le "
                         : streams == Streams::video_only    ? "-c:v mjpeg "
                                                             : "-c:a pcm_s16le ";
    // The 0.4-second limit gives 10 video frames at 25 per second, or 3200 audio samples at 8000
    // per second.
    std::string command = std::string(FFMPEG) + " -nostdin -v error -y " + inputs + "-t 0.4 " + codecs +
                          "-threads 1 -f avi '" + out + "'";
    // A non-zero status becomes an empty path, which the tests check before they use it.
    return std::system(command.c_str()) == 0 ? out : std::string();
}

std::vector<std::string> probe_stream_kinds(const std::string& path) {
    std::istringstream lines(
        run(std::string(FFPROBE) + " -v error -show_entries stream=codec_type -of csv=p=0 '" + path + "'"));
    std::vector<std::string> kinds;
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) kinds.push_back(line);
    return kinds;
}

}  // namespace test_media
