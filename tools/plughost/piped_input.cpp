#include "piped_input.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "mpeg2/start_codes.h"
#include "std_paths.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace plughost {

struct PipedInput::Relay {
    int from = -1, to = -1;
    std::vector<uint8_t> first;  // handed on before the rest
    std::atomic<bool> done{false};
    std::thread thread;
};

namespace {

namespace code = mpeg2::start_code;

// The offsets of the first start code and of the first sequence header (npos when none).
size_t first_code(const std::vector<uint8_t>& b, bool sequence_only) {
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (!sequence_only || b[i + 3] == code::sequence_header))
            return i;
    return std::string::npos;
}

#ifndef _WIN32
bool write_all(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

void relay(const std::shared_ptr<PipedInput::Relay>& r) {
    // The signals that stop a job are the main thread's; a reader gone fails a write instead of
    // ending the process.
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    bool ok = write_all(r->to, r->first.data(), r->first.size());
    std::vector<uint8_t> buffer(1 << 20);
    while (ok) {
        const ssize_t got = ::read(r->from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // a read that fails ends the input as its end does: the job sees it short
        ok = write_all(r->to, buffer.data(), static_cast<size_t>(got));
    }
    ::close(r->to);
    ::close(r->from);
    r->done = true;
}
#endif

}  // namespace

container::Kind PipedInput::kind() const { return container::detect(first_.data(), first_.size()); }

bool PipedInput::mid_stream() const {
    const container::Kind k = kind();
    if (k != container::Kind::elementary && k != container::Kind::unknown) return false;  // cut anywhere: unknown
    const size_t first = first_code(first_, false), sequence = first_code(first_, true);
    return first != std::string::npos && sequence != std::string::npos && first < sequence;
}

std::string PipedInput::take(std::string& path, const std::atomic<int>& interrupts, bool& interrupted) {
    interrupted = false;
#ifdef _WIN32
    (void)path;
    (void)interrupts;
    return "";
#else
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return "";
    // Not blocking, so that a stop ends the wait for a writer; a named pipe no program has opened
    // for writing yet gives no event, and once one has, its end reads as 0 bytes.
    const int from = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (from < 0) return std::strerror(errno);
    first_.resize(read_ahead);
    size_t have = 0;
    while (have < first_.size()) {
        pollfd p{from, POLLIN, 0};
        const int ready = ::poll(&p, 1, have < detect_bytes ? 100 : 50);
        if (interrupts.load() > 0) {
            ::close(from);
            interrupted = true;
            return "interrupted";
        }
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (have < detect_bytes) continue;
            break;  // enough to tell, and no more coming at once
        }
        const ssize_t got = ::read(from, first_.data() + have, first_.size() - have);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got < 0) {
            const int error = errno;
            ::close(from);
            first_.clear();
            return std::strerror(error);
        }
        if (got == 0) {
            ended_ = true;
            break;
        }
        have += static_cast<size_t>(got);
    }
    first_.resize(have);
    ::fcntl(from, F_SETFL, ::fcntl(from, F_GETFL) & ~O_NONBLOCK);  // the relay waits on its reads
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(from);
        return std::strerror(error);
    }
    auto r = std::make_shared<Relay>();
    r->from = from;
    r->to = ends[1];
    r->first = first_;
    r->thread = std::thread(relay, r);
    relay_ = r;
    read_end_ = ends[0];
    const std::string relayed = "/dev/fd/" + std::to_string(read_end_);
    show_path_as(relayed, shown_path(path));
    path = relayed;
    return "";
#endif
}

PipedInput::~PipedInput() {
#ifndef _WIN32
    if (!relay_) return;
    ::close(read_end_);  // a relay still writing fails now: no reader is left
    // It ends at once then, unless it waits on the pipe it reads; it is not waited for.
    for (int i = 0; i < 20 && !relay_->done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (relay_->done)
        relay_->thread.join();
    else
        relay_->thread.detach();
#endif
}

}  // namespace plughost
