// The output is put in place only when the job finishes: plughost's real jobs, stopped part-way by
// Ctrl-C, a full disk or SIGKILL, onto a file that was there (kept byte for byte) or a new path
// (keeps what was written); two jobs at once, and an output deleted or replaced during the job.
// The inputs are named pipes fed by the test, so a job stands where the test wants it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>

#include "support.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> listing(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::string fresh_folder(const std::string& name) {
    const std::string f = temp_dir() + "/output-rule-" + name;
    fs::remove_all(f);
    fs::create_directories(f);
    return f;
}

// plughost pulldown IN OUT --frame-rate 23.976 in a folder, its messages on a pipe; on p23.m2v
// that job copies the stream unchanged.
class Job {
public:
    Job(const std::string& folder, const std::string& in, const std::string& out) {
        int fds[2];
        // Not inherited by the other jobs a test starts: each pipe ends with its own job.
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            dup2(fds[1], 2);
            close(fds[0]);
            if (chdir(folder.c_str()) != 0) _exit(120);
            execl(PLUGHOST, PLUGHOST, "pulldown", in.c_str(), out.c_str(), "--frame-rate", "23.976", "--force",
                  static_cast<char*>(nullptr));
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
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    }
    ~Feed() { end(); }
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
bool grows_to(const std::string& path, uint64_t bytes) {
    for (int i = 0; i < 12000; ++i) {
        if (file_size(path) >= bytes) return true;
        usleep(10000);
    }
    return false;
}

std::string unfinished(const std::string& out, pid_t pid) { return "." + out + ".partial-" + std::to_string(pid); }

Bytes old_output() { return read_file(stream_path("p25_169.m2v")); }  // a user's earlier result

// A small file system of its own for a full disk; removed with the case.
struct SmallDisk {
    std::string path;
    bool mounted = false;
    SmallDisk(const std::string& folder, const char* size) : path(folder + "/disk") {
        fs::create_directory(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted) umount(path.c_str());
    }
    // Takes all the space that is left.
    void fill() const {
        const int fd = ::open((path + "/filler").c_str(), O_WRONLY | O_CREAT, 0644);
        const Bytes chunk(4096, 0x55);
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        ::close(fd);
    }
};

// How a job is stopped part-way, and what the disk is.
struct Stop {
    const char* name;
    bool existed;        // a file was at the output's name before the job
    const char* disk;    // a small disk holding the output (size), or nullptr
    bool disk_full;      // that disk is full before the job
    bool cancel;         // Ctrl-C once the job has written (else the disk fills up)
};

void PrintTo(const Stop& c, std::ostream* os) { *os << c.name; }

class StopsPartWay : public ::testing::TestWithParam<Stop> {};

TEST_P(StopsPartWay, LeaveAnExistingOutputAsItWasAndANewPathWithThePartial) {
    const Stop& c = GetParam();
    const std::string folder = fresh_folder(c.name);
    std::optional<SmallDisk> disk;
    if (c.disk) disk.emplace(folder, c.disk);
    if (disk && !disk->mounted) GTEST_SKIP() << "mounting a small tmpfs is not permitted here";
    const std::string where = disk ? disk->path : folder;
    Bytes old = old_output();
    if (c.disk) old.resize(20000);
    if (c.existed) write_file(where + "/out.m2v", old);
    if (c.disk_full) disk->fill();
    Feed feed(folder + "/in.m2v");
    const std::set<std::string> before = listing(where);
    const Bytes input = stream("p23.m2v");

    Job job(folder, "in.m2v", where + "/out.m2v");
    ASSERT_TRUE(feed.open());
    const size_t part = 4 * 32768;
    // A full disk may stop the job before it has taken all of that.
    const bool fed = feed.write(input, 0, part);
    ASSERT_TRUE(job.read_until("Start process...\n")) << job.messages();
    if (c.cancel) {
        ASSERT_TRUE(fed);
        ASSERT_TRUE(grows_to(where + "/" + unfinished("out.m2v", job.pid()), 32768));
        job.signal(SIGINT);
        ASSERT_TRUE(job.read_until("cancelling")) << job.messages();
    }
    feed.write(input, part, input.size());  // the job may have closed its input
    feed.end();
    EXPECT_EQ(job.wait(), c.cancel ? 130 : 1) << job.messages();
    EXPECT_NE(job.messages().find(c.cancel ? "Process canceled by user..." : "Unable to write to file."),
              std::string::npos)
        << job.messages();

    std::set<std::string> expected = before;
    if (c.existed) {
        EXPECT_TRUE(read_file(where + "/out.m2v") == old) << "the existing output was changed";
    } else if (c.disk_full) {
        EXPECT_FALSE(fs::exists(where + "/out.m2v")) << "an empty output was left";
    } else {
        const Bytes partial = read_file(where + "/out.m2v");
        EXPECT_GT(partial.size(), 0u);
        EXPECT_LT(partial.size(), input.size());
        EXPECT_TRUE(std::equal(partial.begin(), partial.end(), input.begin())) << "not the input's start";
        expected.insert("out.m2v");
    }
    EXPECT_EQ(listing(where), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, StopsPartWay,
                         ::testing::Values(Stop{"CancelOntoAnExistingFile", true, nullptr, false, true},
                                           Stop{"CancelOntoANewPath", false, nullptr, false, true},
                                           Stop{"FullDiskUnderAnExistingFile", true, "64k", false, false},
                                           Stop{"FullDiskUnderANewPath", false, "64k", false, false},
                                           Stop{"DiskFullBeforeTheFirstByteExisting", true, "64k", true, false},
                                           Stop{"DiskFullBeforeTheFirstByteNewPath", false, "64k", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed part-way: an old file as it was, beside it only the new file named as unfinished (which
// a host that quits at once removes by that name), with the rights of any new file of the user.
TEST(OutputRule, AKilledJobLeavesTheOldFileAndOnlyItsUnfinishedFile) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "output existed" : "new path");
        const std::string folder = fresh_folder(existed ? "killed-existing" : "killed-new");
        if (existed) write_file(folder + "/out.m2v", old_output());
        const Bytes input = stream("p23.m2v");
        Feed feed(folder + "/in.m2v");
        const mode_t mask = umask(022);
        Job job(folder, "in.m2v", "out.m2v");
        umask(mask);
        ASSERT_TRUE(feed.open());
        ASSERT_TRUE(feed.write(input, 0, 4 * 32768));
        const std::string partial = unfinished("out.m2v", job.pid());
        ASSERT_TRUE(grows_to(folder + "/" + partial, 32768));
        job.signal(SIGKILL);
        EXPECT_EQ(job.wait(), -SIGKILL);
        std::set<std::string> expected = {"in.m2v", partial};
        if (existed) {
            EXPECT_TRUE(read_file(folder + "/out.m2v") == old_output());
            expected.insert("out.m2v");
        }
        EXPECT_EQ(listing(folder), expected);
        struct stat st;
        ASSERT_EQ(stat((folder + "/" + partial).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u) << "not the rights of a new file under umask 022";
    }
}

// A second Ctrl-C quits at once, and takes the job's unfinished new file with it.
TEST(OutputRule, ASecondInterruptRemovesTheUnfinishedFile) {
    for (bool existed : {true, false}) {
        SCOPED_TRACE(existed ? "output existed" : "new path");
        const std::string folder = fresh_folder(existed ? "quit-existing" : "quit-new");
        if (existed) write_file(folder + "/out.m2v", old_output());
        const Bytes input = stream("p23.m2v");
        Feed feed(folder + "/in.m2v");
        Job job(folder, "in.m2v", "out.m2v");
        ASSERT_TRUE(feed.open());
        ASSERT_TRUE(feed.write(input, 0, 4 * 32768));
        const std::string partial = unfinished("out.m2v", job.pid());
        ASSERT_TRUE(grows_to(folder + "/" + partial, 32768));
        job.signal(SIGINT);  // the worker waits for more input: the cancel cannot end the job yet
        ASSERT_TRUE(job.read_until("cancel"));
        job.signal(SIGINT);
        EXPECT_EQ(job.wait(), 130);
        std::set<std::string> expected = {"in.m2v"};
        if (existed) {
            EXPECT_TRUE(read_file(folder + "/out.m2v") == old_output());
            expected.insert("out.m2v");
        }
        EXPECT_EQ(listing(folder), expected);
    }
}

// The output's name changes hands during the job: the finished job's file is in place at the end.
struct Meddling {
    const char* name;
    bool replace;  // another file put there, else the output deleted
};

class DuringTheJob : public ::testing::TestWithParam<Meddling> {};

TEST_P(DuringTheJob, TheFinishedOutputIsInPlaceAtTheEnd) {
    const std::string folder = fresh_folder(GetParam().name);
    write_file(folder + "/out.m2v", old_output());
    const Bytes input = stream("p23.m2v");
    Feed feed(folder + "/in.m2v");
    Job job(folder, "in.m2v", "out.m2v");
    ASSERT_TRUE(feed.open());
    ASSERT_TRUE(feed.write(input, 0, 4 * 32768));
    ASSERT_TRUE(grows_to(folder + "/" + unfinished("out.m2v", job.pid()), 32768));
    fs::remove(folder + "/out.m2v");
    if (GetParam().replace) write_file(folder + "/out.m2v", Bytes(1000, 0x11));
    ASSERT_TRUE(feed.write(input, 4 * 32768, input.size()));
    feed.end();
    EXPECT_EQ(job.wait(), 0) << job.messages();
    EXPECT_TRUE(read_file(folder + "/out.m2v") == input);
    EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "out.m2v"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, DuringTheJob,
                         ::testing::Values(Meddling{"OutputDeleted", false}, Meddling{"OutputReplaced", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two processes onto one output, each part-way while the other writes: whichever finishes last
// leaves its whole file, never a mix.
TEST(OutputRule, TwoJobsOntoOneOutputLeaveOneWholeFile) {
    const std::string folder = fresh_folder("two-jobs");
    const Bytes first = stream("p23.m2v");
    Bytes second = first;
    std::reverse(second.begin() + 200000, second.end());  // other bytes past the first blocks
    Feed a(folder + "/a.m2v"), b(folder + "/b.m2v");
    Job job_a(folder, "a.m2v", "out.m2v");
    ASSERT_TRUE(a.open());
    Job job_b(folder, "b.m2v", "out.m2v");
    ASSERT_TRUE(b.open());
    ASSERT_TRUE(a.write(first, 0, 4 * 32768));
    ASSERT_TRUE(b.write(second, 0, 4 * 32768));
    ASSERT_TRUE(grows_to(folder + "/" + unfinished("out.m2v", job_a.pid()), 32768));
    ASSERT_TRUE(grows_to(folder + "/" + unfinished("out.m2v", job_b.pid()), 32768));
    ASSERT_TRUE(a.write(first, 4 * 32768, first.size()));
    a.end();
    EXPECT_EQ(job_a.wait(), 0) << job_a.messages();
    EXPECT_TRUE(read_file(folder + "/out.m2v") == first);
    ASSERT_TRUE(b.write(second, 4 * 32768, second.size()));
    b.end();
    job_b.wait();  // a user would see its result: whatever it says, the file is one job's whole output
    const Bytes out = read_file(folder + "/out.m2v");
    EXPECT_TRUE(out == first || out == second);
    EXPECT_EQ(listing(folder), (std::set<std::string>{"a.m2v", "b.m2v", "out.m2v"}));
}

// A finished job onto a new path: a file with the rights of any new file of the user.
TEST(OutputRule, AFinishedJobsNewFileHasTheRightsOfANewFile) {
    const std::string folder = fresh_folder("rights");
    write_file(folder + "/in.m2v", stream("p23.m2v"));
    const mode_t mask = umask(027);
    Job job(folder, "in.m2v", "out.m2v");
    const int status = job.wait();
    umask(mask);
    EXPECT_EQ(status, 0) << job.messages();
    struct stat st;
    ASSERT_EQ(stat((folder + "/out.m2v").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "out.m2v"}));
}

}  // namespace
}  // namespace e2e
