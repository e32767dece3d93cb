// Files on POSIX systems: plain descriptors with 64-bit offsets. Named pipes wait in slices
// (pipe_waits.h), so that a pipe that never moves cannot hold a job past a cancel.
#include "platform/file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/pipe_waits.h"

namespace platform {

File File::open_read_shared(const char* path) {
    File f;
    const int fd = posix::open_waiting(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) f.handle_ = fd;
    return f;
}

File File::create_replace(const char* path) {
    File f;
    const int fd = posix::open_waiting(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd >= 0) f.handle_ = fd;
    return f;
}

File File::open_for_replacing(const char* path, bool& created) {
    File f;
    created = false;
    int fd;
    do fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        // Something of that name is there: opened without truncating. A link to no file creates
        // its target, which then counts as found rather than made.
        fd = posix::open_waiting(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    }
    if (fd >= 0) f.handle_ = fd;
    return f;
}

File File::create_new(const char* path, const File* like) {
    File f;
    struct stat rights {};
    const bool copy = like && like->valid() && ::fstat(static_cast<int>(like->handle_), &rights) == 0;
    // Made no more open than the file it replaces: the umask can only narrow the mode further.
    const mode_t mode = copy ? rights.st_mode & 0777 : 0666;
    int fd;
    do fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return f;
    f.handle_ = fd;
    // Held while it is open, so that another process can tell a file left by an ended one.
    ::flock(fd, LOCK_EX | LOCK_NB);
    if (copy) {
        // The owner where we may give it (root), else the group where we belong to it; then the
        // exact mode, which a change of owner would have stripped of its set-id bits.
        if (::fchown(fd, rights.st_uid, rights.st_gid) != 0) (void)!::fchown(fd, static_cast<uid_t>(-1), rights.st_gid);
        (void)!::fchmod(fd, rights.st_mode & 07777);
    }
    return f;
}

File File::open_read_write(const char* path, bool* in_use) {
    File f;
    if (in_use) *in_use = false;
    int fd;
    do fd = ::open(path, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return f;
    // Opened without waiting (a pipe with no writer); a file's reads never wait anyway.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return f;
    }
    f.handle_ = fd;
    return f;
}

bool File::size(uint64_t& out) const {
    struct stat st;
    if (!valid() || ::fstat(static_cast<int>(handle_), &st) != 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

bool File::read(void* buffer, uint32_t n, uint32_t& got) {
    got = 0;
    if (!valid()) return false;
    // A short read before the end (a pipe, a signal) would look like the last block: read on.
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < n) {
        ssize_t r = ::read(static_cast<int>(handle_), p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && posix::wait_until_ready(static_cast<int>(handle_), POLLIN)) continue;
            return false;
        }
        if (r == 0) {
            const auto after = posix::after_empty_read(static_cast<int>(handle_));
            if (after == posix::EmptyRead::read_again) continue;
            if (after == posix::EmptyRead::failed) return false;
            break;
        }
        got += static_cast<uint32_t>(r);
    }
    return true;
}

bool File::write(const void* buffer, uint32_t n) {
    if (!valid()) return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        ssize_t w = ::write(static_cast<int>(handle_), p + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && posix::wait_until_ready(static_cast<int>(handle_), POLLOUT)) continue;
            return false;
        }
        if (w == 0) return false;
        done += static_cast<uint32_t>(w);
    }
    return true;
}

bool File::seek(int64_t distance, SeekFrom from, uint64_t& new_position) {
    if (!valid()) return false;
    off_t r = ::lseek(static_cast<int>(handle_), static_cast<off_t>(distance),
                      from == SeekFrom::current ? SEEK_CUR : SEEK_END);
    if (r < 0) return false;
    new_position = static_cast<uint64_t>(r);
    return true;
}

bool File::read_at(uint64_t offset, void* buffer, uint32_t n, uint32_t& got) {
    got = 0;
    if (!valid()) return false;
    auto* p = static_cast<unsigned char*>(buffer);
    while (got < n) {
        const ssize_t r = ::pread(static_cast<int>(handle_), p + got, n - got, static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        got += static_cast<uint32_t>(r);
    }
    return true;
}

bool File::write_at(uint64_t offset, const void* buffer, uint32_t n) {
    if (!valid()) return false;
    const auto* p = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(static_cast<int>(handle_), p + done, n - done, static_cast<off_t>(offset + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += static_cast<uint32_t>(w);
    }
    return true;
}

bool File::try_lock() {
    // flock, not fcntl: an fcntl lock would go with the close of any other handle of the file.
    int r;
    do r = ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return valid() && r == 0;
}

bool File::sync() { return valid() && ::fsync(static_cast<int>(handle_)) == 0; }

bool File::sync_data() {
#ifdef __linux__
    return valid() && ::fdatasync(static_cast<int>(handle_)) == 0;
#else
    return sync();
#endif
}

bool File::is_regular() const {
    struct stat st;
    return valid() && ::fstat(static_cast<int>(handle_), &st) == 0 && S_ISREG(st.st_mode);
}

bool File::identity(FileId& out) const {
    struct stat st;
    if (!valid() || ::fstat(static_cast<int>(handle_), &st) != 0) return false;
    out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool File::discard_contents() {
    struct stat st;
    if (!valid() || ::fstat(static_cast<int>(handle_), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return true;  // nothing kept to discard
    // An empty file is not truncated: on ext4 a truncation to 0 makes the close write the whole
    // new contents back at once (its guard for files replaced by truncation), which cost a 1 GB
    // job a third of its time.
    if (st.st_size != 0 && ::ftruncate(static_cast<int>(handle_), 0) != 0) return false;
    return ::lseek(static_cast<int>(handle_), 0, SEEK_SET) == 0;
}

void File::close() {
    if (!valid()) return;
    ::close(static_cast<int>(handle_));
    handle_ = invalid;
}

bool file_identity(const char* path, FileId& out) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    out = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

bool sync_folder(const char* folder) {
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

bool folder_writable(const char* folder) { return ::access(folder, W_OK | X_OK) == 0; }

bool is_regular_file(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool remove_file(const char* path) { return ::unlink(path) == 0; }

bool remove_if_abandoned(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    // The lock of a process that has ended went with it.
    const bool abandoned = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    const bool removed = abandoned && ::unlink(path) == 0;
    ::close(fd);
    return removed;
}

std::vector<std::string> names_in_folder(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

bool replace_file(const char* from, const char* to) { return std::rename(from, to) == 0; }

std::string last_error_text() { return std::strerror(errno); }

std::string followed_link(const char* path) {
    struct stat st;
    char target[PATH_MAX];
    if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode) || !::realpath(path, target)) return path;
    return target;
}

uint32_t process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace platform
