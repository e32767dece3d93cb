// Real streams for the hostile-input tests, made with ffmpeg and mpeg2enc at test time
// (-threads 1, so the bytes repeat) into a temporary folder, once per test program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"

namespace teststreams {

enum class Kind {
    progressive_23976,  // 23.976 progressive, B pictures, a sequence end code appended
    interlaced_2997,    // 29.97 interlaced, top field first
    wide_25,            // 25, 16:9, closed groups, sequence display extension, intra quantiser matrix
    mpeg1_25,           // MPEG-1: no extensions at all
    soft_telecine,      // mpeg2enc soft 3:2 (repeat_first_field set), one sequence header, end code
    program_stream,     // the same pictures in an MPEG program stream
};

struct Stream {
    std::string name;
    std::string path;
    std::vector<uint8_t> bytes;
};

// A short name for test names; makes nothing.
std::string name(Kind kind);
// Made on first use; fails the calling test through an exception when a tool is missing.
const Stream& get(Kind kind);
using support::read_file;
using support::temp_dir;
using support::write_file;

}  // namespace teststreams
