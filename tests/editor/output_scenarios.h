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

// The other side of that rule: a finished job replaces an existing output; a job on an input in
// which no video is found ("File is not an MPEG Video Stream"), even after its first blocks have
// been copied, leaves the old file, or no file on a new path.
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

// An MPEG-2 sequence header with its extension, then one picture with its coding extension and a
// slice, at 25 pictures a second: the smallest stream the editor finishes.
inline std::vector<uint8_t> one_picture() {
    return {0x00, 0x00, 0x01, 0xB3, 0x16, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0xB5,
            0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00,
            0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x22, 0x33};
}

inline std::vector<uint8_t> filled(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

// A sequence header's start code, then zeros: no header, no picture.
inline std::vector<uint8_t> start_code_then_zeros() {
    std::vector<uint8_t> bytes(70000, 0x00);
    bytes[2] = 0x01;
    bytes[3] = 0xB3;
    return bytes;
}

// The same pseudo-random bytes on every system; they hold no start code prefix.
inline std::vector<uint8_t> noise() {
    std::vector<uint8_t> bytes(100000);
    uint32_t x = 2027;
    for (uint8_t& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return bytes;
}

inline const Replaced replaced[] = {
    {"one_picture", one_picture(), true},
    {"empty", {}, false},
    {"only_ff", filled(100000, 0xFF), false},
    {"noise", noise(), false},
    {"start_code_then_zeros", start_code_then_zeros(), false},
    {"rejected_after_a_block", pack_after_a_block(), false},
};

}  // namespace output_scenarios
