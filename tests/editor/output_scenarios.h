// What a job leaves at its output path, the same on every system: the Linux suite runs these jobs
// through plughost, the Wine suite through the DLL's script functions, each making the inputs its
// own way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <vector>

namespace output_scenarios {

enum class Input {
    missing,           // nothing at the input path
    folder,            // a folder at the input path
    stream,            // the suite's progressive test stream
    pack_then_stream,  // a pack start (00 00 01 BA 44) before the stream, as a program stream begins
    wav,               // a WAV file
    from_group,        // the stream from its first group of pictures header on
};

// Jobs that end before their first output byte: a file already at the output path keeps its bytes,
// and where there was none, none is left.
struct NothingWritten {
    const char* name;
    Input input;
    bool pulldown_and_remove;  // both asked for; otherwise a plain change of frame rate
    const char* says;          // the job's last report
};

// POSIX opens a folder and fails its first read; Windows does not open it.
#ifdef _WIN32
inline constexpr const char* folder_says = "Unable to open file for reading.";
#else
inline constexpr const char* folder_says = "Unable to read from file.";
#endif

inline void PrintTo(const NothingWritten& c, std::ostream* os) { *os << c.name; }

inline constexpr NothingWritten nothing_written[] = {
    {"missing_input", Input::missing, false, "Unable to open file for reading."},
    {"folder_as_input", Input::folder, false, folder_says},
    {"pulldown_and_remove", Input::stream, true, "You can't use pulldown and remove pulldown at the same time."},
    {"program_stream", Input::pack_then_stream, false, "File is not an MPEG Video Stream"},
    {"wav_file", Input::wav, false, "File is not an MPEG Video Stream"},
    {"group_first", Input::from_group, false, "File is not an MPEG Video Stream"},
};

// The other side of that rule: a finished job replaces an existing output, even when what it
// writes is nothing (an empty input); a job rejected after its first block leaves the old file.
struct Replaced {
    const char* name;
    std::vector<uint8_t> input;
    bool finishes;  // and so replaces the old file with the input; else the old file stays
};

inline void PrintTo(const Replaced& c, std::ostream* os) { *os << c.name; }

// A pack start after the first block: the block is written before the stream is rejected.
inline std::vector<uint8_t> pack_after_a_block() {
    std::vector<uint8_t> bytes(40000 + 5, 0xFF);
    const uint8_t pack[] = {0x00, 0x00, 0x01, 0xBA, 0x44};
    std::copy(std::begin(pack), std::end(pack), bytes.end() - 5);
    return bytes;
}

inline const Replaced replaced[] = {
    {"empty", {}, true},
    {"rejected_after_a_block", pack_after_a_block(), false},
};

}  // namespace output_scenarios
