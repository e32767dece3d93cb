// plughost pulldown as a separate process the test stops where it wants: its messages on a pipe,
// its input a named pipe the test feeds, and the folder it writes in.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support.h"

namespace e2e {

inline std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

inline std::string fresh_folder(const std::string& name) {
    const std::string f = temp_dir() + "/output-rule-" + name;
    std::filesystem::remove_all(f);
    std::filesystem::create_directories(f);
    return f;
}

// The words of a job that copies p23.m2v unchanged.
inline const std::vector<std::string> copy_words = {"--frame-rate", "23.976", "--force"};

// plughost pulldown IN OUT WORDS... in a folder, its messages on a pipe; as another user when `as`
// is given (the test then runs as root).
class Job {
public:
    Job(const std::string& folder, const std::string& in, const std::string& out,
        const std::vector<std::string>& words = copy_words, uid_t as = static_cast<uid_t>(-1)) {
        int fds[2];
        // Not inherited by the other jobs a test starts: each pipe ends with its own job.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        std::vector<std::string> all = {PLUGHOST, "pulldown", in, out};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (auto& w : all) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            if (as != static_cast<uid_t>(-1) && (setgroups(0, nullptr) != 0 || setgid(as) != 0 || setuid(as) != 0))
                _exit(122);
            if (chdir(folder.c_str()) != 0) _exit(120);
            execv(PLUGHOST, argv.data());
            _exit(121);
        }
        close(fds[1]);
        messages_ = fds[0];
    }
    ~Job() {
        close(messages_);
        if (!reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    pid_t pid() const { return pid_; }
    void signal(int number) const { kill(pid_, number); }
    bool read_until(const std::string& text) {
        while (seen_.find(text) == std::string::npos) {
            pollfd p{messages_, POLLIN, 0};
            char buf[4096];
            ssize_t n = poll(&p, 1, 120000) > 0 ? read(messages_, buf, sizeof buf) : -1;
            if (n <= 0) return false;
            seen_.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status, or minus the signal that ended the process.
    int wait() {
        read_until("\x01never");
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1000;
    }
    const std::string& messages() const { return seen_; }

private:
    pid_t pid_ = -1;
    int messages_ = -1;
    bool reaped_ = false;
    std::string seen_;
};

// A named pipe as the input, written once the job has opened it.
class Feed {
public:
    explicit Feed(const std::string& path) : path_(path) {
        ::signal(SIGPIPE, SIG_IGN);
        if (mkfifo(path.c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~Feed() { end(); }
    Feed(const Feed&) = delete;
    Feed& operator=(const Feed&) = delete;
    bool open() {
        for (int i = 0; i < 12000 && fd_ < 0; ++i) {  // a hang guard of two minutes
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd_ < 0) usleep(10000);
        }
        if (fd_ >= 0) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return fd_ >= 0;
    }
    // False once the job has closed its input.
    bool write(const Bytes& b, size_t from, size_t to) {
        for (size_t done = from; done < to;) {
            const ssize_t w = ::write(fd_, b.data() + done, to - done);
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }
    void end() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Waits until a file has at least `bytes` bytes; false after two minutes.
inline bool grows_to(const std::string& path, uint64_t bytes) {
    for (int i = 0; i < 12000; ++i) {
        if (file_size(path) >= bytes) return true;
        usleep(10000);
    }
    return false;
}

}  // namespace e2e
