// The system's own reason why a file cannot be read or written, found after the editor reported
// that it could not, and what a job left in its output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace plughost {

// "" when the file reads; else the system's reason ("No such file or directory").
std::string read_problem(const std::string& path);
// "" when the file could be written; else the system's reason. Creates and changes nothing. A job
// that failed to write removed its unfinished file, giving its space back: `needed`, the bytes it
// read, tells a disk that has less room than that as full.
std::string write_problem(const std::string& path, uint64_t needed = 0);

// For a named pipe, which reading would wait on until a program opens it for writing: waits at most
// `milliseconds` for one to write, holding the pipe open in `reader` so that it stays connected while
// the reader proper opens it. "" to go ahead (and for anything that is no pipe), else the problem.
struct PipeReader {
    int fd = -1;
    PipeReader() = default;
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    ~PipeReader();
};
inline constexpr int pipe_wait_ms = 5000;
// Whether path is a named pipe that nothing has been written to yet; the pipe stays open in reader,
// so that a writer that comes meanwhile is not left without a reader.
bool pipe_waits_for_writer(const std::string& path, PipeReader& reader);
std::string wait_for_writer(const std::string& path, int milliseconds, PipeReader& reader);

// Enough of a file's state to tell whether a job changed it.
struct FileState {
    bool exists = false;
    uint64_t size = 0;
    int64_t modified = 0;
    bool operator==(const FileState&) const = default;
};
FileState file_state(const std::string& path);

// What the output holds after a job that did not finish: "out.m2v holds the first 676.0 MB:
// incomplete", "out.m2v is as it was: nothing was written", ...
std::string what_is_left(const std::string& output, const FileState& before, const FileState& after);

// A byte count for people: "676.0 MB", or "32768 bytes" below a megabyte.
std::string amount(uint64_t bytes);

}  // namespace plughost
