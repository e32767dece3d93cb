// Test streams made with ffmpeg at test time, and small helpers for files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "files.h"
#include "shell.h"

namespace streams {

using support::read_file;
using support::temp_dir;
using support::write_file;

// Runs a shell command; its standard output.
inline std::string output_of(const std::string& command) { return support::run(command); }

// Made once per process with ffmpeg (-threads 1 for repeatable bytes); the path.
std::string film_23976();       // 720x480 progressive 24000/1001, 1 s, GOP 12, 2 B pictures, end code appended
std::string interlaced_2997();  // 720x480 interlaced top field first 30000/1001, 1 s
std::string wide_25();          // 720x576 25 fps, 16:9, sequence display extensions, user data
std::string mpeg1_25();         // MPEG-1, 25 fps
// The film stream with user data after every group of pictures header and every picture coding
// extension, some of it longer than a block, rich in zero bytes but without a start code prefix.
std::string film_with_user_data();

}  // namespace streams
