/*
 * Tries a path with the calls a job would make on it and turns the errno they leave into text,
 * with an empty string for no problem found. Files are opened without being truncated or created,
 * and named pipes are opened without blocking and polled, never read. Two of the functions leave a
 * pipe's descriptor in the caller's PipeReader, whose destructor closes it, so that object must
 * live until the real reader has the pipe open. The wording of what a job left behind comes from
 * two file_state snapshots, one taken before it and one after.
 */
#include "file_problems.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plughost {
namespace fs = std::filesystem;

std::string read_problem(const std::string& path) {
#ifndef _WIN32
    // Opening a named pipe for reading would wait for a writer, and reading it would take its bytes.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0) return std::strerror(errno);
        pollfd p{fd, POLLIN, 0};
        const bool written = poll(&p, 1, 0) > 0;
        close(fd);
        return written ? "" : "no program writes to the pipe";
    }
#endif
    errno = 0;
    FILE* f = std::fopen(path.c_str(), "rb");
    // C does not promise that fopen sets errno, so a failure that left it at 0 is reported as a
    // missing file.
    if (!f) return std::strerror(errno ? errno : ENOENT);
    char byte;
    std::string problem;
    // One byte is read because some paths open and fail only here, such as a directory on Linux.
    // An empty file also gives no byte, but without ferror, and counts as readable.
    if (std::fread(&byte, 1, 1, f) != 1 && std::ferror(f)) problem = std::strerror(errno ? errno : EIO);
    std::fclose(f);
    return problem;
}

std::string write_problem(const std::string& path, uint64_t needed) {
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    // A bare name such as out.m2v has no parent path; the folder checks below then look at the
    // current one.
    if (folder.empty()) folder = ".";
    if (fs::exists(path, ec)) {
        if (fs::is_directory(path, ec)) return std::strerror(EISDIR);
#ifndef _WIN32
        // No O_TRUNC, no O_CREAT: the file stays as it is; a pipe without a reader does not hold us.
        int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) return std::strerror(errno);
        // A write of nothing changes no file, yet a device that takes no bytes (/dev/full) says why.
        const bool refused = !fs::is_regular_file(path, ec) && write(fd, "", 0) < 0;
        // Saved at once, since close may overwrite errno.
        const int why = errno;
        close(fd);
        if (refused) return std::strerror(why);
#endif
    } else {
        fs::file_status st = fs::status(folder, ec);
        if (!fs::exists(st)) return std::strerror(ENOENT);
        if (!fs::is_directory(st)) return std::strerror(ENOTDIR);
#ifndef _WIN32
        if (access(folder.c_str(), W_OK | X_OK) != 0) return std::strerror(errno);
#endif
    }
    fs::space_info space = fs::space(folder, ec);
    // With the default needed of 0 only a full disk is reported; with 700 MB needed and 500 MB
    // available it is ENOSPC as well. If the space cannot be queried, nothing is claimed.
    if (!ec && (space.available == 0 || space.available < needed)) return std::strerror(ENOSPC);
    return "";
}

std::string wait_for_writer(const std::string& path, int milliseconds, PipeReader& reader) {
#ifndef _WIN32
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return "";
    reader.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader.fd < 0) return std::strerror(errno);
    pollfd p{reader.fd, POLLIN, 0};
    // A pipe that no program has opened for writing gives no event at all.
    if (poll(&p, 1, milliseconds) <= 0)
        return "no program writes to the pipe (waited " + std::to_string(milliseconds / 1000) + " s)";
#else
    (void)path;
    (void)milliseconds;
    (void)reader;
#endif
    return "";
}

bool pipe_waits_for_writer(const std::string& path, PipeReader& reader) {
#ifndef _WIN32
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    reader.fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader.fd < 0) return false;
    pollfd p{reader.fd, POLLIN, 0};
    // Exactly 0 means no event yet; a poll that fails returns -1 and does not count as waiting.
    return poll(&p, 1, 0) == 0;
#else
    (void)path;
    (void)reader;
    return false;
#endif
}

PipeReader::~PipeReader() {
#ifndef _WIN32
    if (fd >= 0) close(fd);
#endif
}

FileState file_state(const std::string& path) {
    std::error_code ec;
    FileState s;
    // A missing path, a folder and a pipe all give the default state, with exists false.
    if (!fs::is_regular_file(path, ec)) return s;
    s.exists = true;
    s.size = fs::file_size(path, ec);
    s.modified = static_cast<int64_t>(fs::last_write_time(path, ec).time_since_epoch().count());
    return s;
}

std::string amount(uint64_t bytes) {
    char text[64];
    if (bytes < 1000000)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The order of the tests matters: an output that was empty before and is unchanged is said to be
// as it was, not to be empty because nothing was copied.
std::string what_is_left(const std::string& output, const FileState& before, const FileState& after) {
    if (!after.exists) return output + " was not written";
    if (before.exists && before == after) return output + " is as it was: nothing was written";
    if (after.size == 0) return output + " is empty: nothing was copied";
    return output + " holds the first " + amount(after.size) + ": incomplete";
}

}  // namespace plughost
