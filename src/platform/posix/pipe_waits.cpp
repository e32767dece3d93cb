#include "platform/posix/pipe_waits.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/thread.h"

namespace platform::posix {
namespace {

// How long a wait goes without looking at the flags: a cancel ends it well within a second.
constexpr int slice_ms = 20;

bool is_pipe(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// One slice of waiting for a reader to come; false once the flags say to stop.
bool pause_a_slice() {
    if (wait_flag_set()) {
        give_up_wait();
        return false;
    }
    const timespec slice{0, slice_ms * 1000000L};
    nanosleep(&slice, nullptr);
    return true;
}

}  // namespace

bool wait_until_ready(int fd, short events) {
    for (;;) {
        if (wait_flag_set()) {
            give_up_wait();
            return false;
        }
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, slice_ms);
        if (r > 0) return true;  // ready, or the other end gone: the next read or write says which
        if (r < 0 && errno != EINTR) return false;
    }
}

int open_waiting(const char* path, int flags, mode_t mode) {
    int fd;
    for (;;) {
        fd = ::open(path, flags | O_NONBLOCK, mode);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        // A pipe without a reader refuses a writer that does not wait.
        if (errno == ENXIO && (flags & O_ACCMODE) == O_WRONLY && is_pipe(path) && pause_a_slice()) continue;
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

EmptyRead after_empty_read(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return EmptyRead::end;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) return EmptyRead::end;  // hung up: a writer came and went
    return wait_until_ready(fd, POLLIN) ? EmptyRead::read_again : EmptyRead::failed;
}

}  // namespace platform::posix
