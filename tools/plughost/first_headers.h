// What plughost reads of a stream before it starts a job: the core's read of the first headers
// (pulldown/preflight.h), and the words for what a file looks like when it is no video stream.
#pragma once

#include <cstdint>
#include <string>

#include "pulldown/preflight.h"

namespace plughost {

using StreamStart = pulldown::FirstHeaders;

inline StreamStart read_stream_start(const std::string& path, const std::atomic<int>* interrupt = nullptr,
                                     container::Kind kind = container::Kind::elementary,
                                     container::VideoChoice video = {}) {
    return pulldown::read_first_headers(path.c_str(), interrupt, kind, video);
}

// "a WAV file (audio)", "a text file", ...; "" for a file that could not be read.
std::string looks_like(pulldown::Content content);

// "23.976", "25", "29.97", ... for a frame_rate_code; "" for a reserved one.
std::string frame_rate_text(uint32_t frame_rate_code);

}  // namespace plughost
