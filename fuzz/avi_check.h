// One input of the RIFF/AVI reader fuzz target, judged: the reader runs on the bytes as an open
// file, and what it reports must be possible for those bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace avicheck {

// Runs the reader on the bytes (held in an anonymous in-memory file); empty when every check
// holds, else what went wrong. With by_name, the file is also opened by its name, as the script
// check opens files, and the file object it gives is checked too.
std::string read_and_judge(std::span<const uint8_t> bytes, bool by_name);

}  // namespace avicheck
