/*
 * Gives standard input and output path names, so that a job told "-" can open them like files.
 * take() puts such a path in place of each "-" and turns the tool's own text to standard error;
 * finish() then delivers an output spooled on Windows, and the destructor closes the saved
 * descriptor and removes the temporary files. They must run in that order. The paths lie in
 * variables shared by the whole process, from which shown_path() finds the name to show.
 */
#include "std_paths.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "commands.h"
#include "job_settings.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define PLUGHOST_DUP _dup
#define PLUGHOST_DUP2 _dup2
#define PLUGHOST_ISATTY _isatty
#define PLUGHOST_READ _read
#define PLUGHOST_WRITE _write
#define PLUGHOST_CLOSE _close
#else
#include <unistd.h>
#define PLUGHOST_DUP dup
#define PLUGHOST_DUP2 dup2
#define PLUGHOST_ISATTY isatty
#define PLUGHOST_READ read
#define PLUGHOST_WRITE write
#define PLUGHOST_CLOSE close
#endif

namespace plughost {
namespace {

std::string stdin_path, stdout_path;  // what shown_path() turns back into "-"
int saved_stdout = -1;                 // the real standard output, once fd 1 is standard error

#ifdef _WIN32
// Windows opens no console or pipe handle by name as a binary stream that the library can read to
// its end, so standard input and output go through temporary files there.
std::string temporary(const char* what) {
    // The process id keeps two running jobs apart. If no temporary directory is found, dir is
    // empty and the name is relative to the current directory.
    std::error_code ignored;
    auto dir = std::filesystem::temp_directory_path(ignored);
    return (dir / ("plughost-" + std::to_string(_getpid()) + "-" + what)).string();
}

bool copy_fd_to_file(int from, const std::string& path) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        auto got = PLUGHOST_READ(from, buffer.data(), static_cast<unsigned>(buffer.size()));
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) ok = false;
    }
    // fclose writes out what is still buffered and can fail at that, so its result counts too. It
    // stands first so that the file is closed even when ok is false.
    return std::fclose(out) == 0 && ok;
}

bool copy_file_to_fd(const std::string& path, int to) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (!in) return false;
    std::vector<char> buffer(1 << 20);
    bool ok = true;
    for (size_t got; ok && (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
        for (size_t done = 0; ok && done < got;) {
            // A pipe may take less than offered: of 1000 bytes with 600 taken, the next round
            // offers the other 400.
            auto put = PLUGHOST_WRITE(to, buffer.data() + done, static_cast<unsigned>(got - done));
            ok = put > 0;
            done += ok ? static_cast<size_t>(put) : 0;
        }
    std::fclose(in);
    return ok;
}
#endif

}  // namespace

std::string StandardStreams::take(JobSettings& s) {
    if (s.input == "-") {
        if (PLUGHOST_ISATTY(0)) return "IN is '-' but standard input is a terminal: pipe or redirect a stream into it";
#ifdef _WIN32
        _setmode(0, _O_BINARY);
        input_ = temporary("in.m2v");
        // Set before the copy, so that the destructor also removes a file left half written.
        spooled_input_ = true;
        if (!copy_fd_to_file(0, input_)) return "cannot keep standard input in the temporary file " + in_quotes(input_);
#else
        input_ = "/dev/stdin";
#endif
        stdin_path = s.input = input_;
    }
    if (s.output == "-") {
        if (PLUGHOST_ISATTY(1)) return "OUT is '-' but standard output is a terminal: redirect it to a file or a pipe";
        // Text still buffered belongs to the real standard output and has to leave before
        // descriptor 1 is turned to standard error. The duplicate must also be made before that,
        // or the real output would be lost.
        std::fflush(stdout);
        saved_stdout = PLUGHOST_DUP(1);
        if (saved_stdout < 0) return "cannot take standard output for the stream";
        PLUGHOST_DUP2(2, 1);  // every text of this tool, --json too, goes to standard error now
#ifdef _WIN32
        _setmode(saved_stdout, _O_BINARY);
        output_ = temporary("out.m2v");
        spooled_output_ = true;
#else
        output_ = "/dev/fd/" + std::to_string(saved_stdout);
#endif
        stdout_path = s.output = output_;
    }
    return "";
}

bool StandardStreams::finish(bool job_finished) {
    bool ok = true;
#ifdef _WIN32
    // Only a finished job's file is copied. Elsewhere the job has written straight to the
    // descriptor.
    if (spooled_output_ && job_finished) ok = copy_file_to_fd(output_, saved_stdout);
#else
    (void)job_finished;
#endif
    return ok;
}

StandardStreams::~StandardStreams() {
    if (saved_stdout >= 0) PLUGHOST_CLOSE(saved_stdout);
    saved_stdout = -1;
    std::error_code ignored;
    if (spooled_input_) std::filesystem::remove(input_, ignored);
    if (spooled_output_) std::filesystem::remove(output_, ignored);
}

namespace {
std::vector<std::pair<std::string, std::string>> shown_as;  // show_path_as()'s
}  // namespace

std::string shown_path(const std::string& path) {
    for (const auto& [as, shown] : shown_as)
        if (path == as) return shown;
    // Both stored paths are empty until take() sets them, so an empty path must not be compared,
    // or it would show as "-".
    return !path.empty() && (path == stdin_path || path == stdout_path) ? "-" : path;
}

// Entries are only added; for a path given twice, shown_path() finds the first.
void show_path_as(const std::string& path, const std::string& shown) { shown_as.emplace_back(path, shown); }

}  // namespace plughost
