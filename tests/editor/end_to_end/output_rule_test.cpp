// The output is put in place only when the job finishes: plughost's real jobs, stopped part-way by
// Ctrl-C, SIGTERM, SIGHUP, a full disk or SIGKILL, onto a file that was there (kept byte for byte)
// or a new path (keeps what was written); what a killed job left, removed by the next; two jobs at
// once, and an output deleted or replaced during the job. The inputs are named pipes fed by the
// test, so a job stands where the test wants it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "plughost_jobs.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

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
    int signal;          // sent once the job has written: SIGINT (Ctrl-C), SIGTERM, SIGHUP; 0: the disk fills up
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
    if (c.signal) {
        ASSERT_TRUE(fed);
        ASSERT_TRUE(grows_to(where + "/" + unfinished("out.m2v", job.pid()), 32768));
        job.signal(c.signal);
        ASSERT_TRUE(job.read_until("cancelling")) << job.messages();
    }
    feed.write(input, part, input.size());  // the job may have closed its input
    feed.end();
    EXPECT_EQ(job.wait(), c.signal ? 128 + c.signal : 1) << job.messages();
    EXPECT_NE(job.messages().find(c.signal ? "Process canceled by user..." : "Unable to write to file."),
              std::string::npos)
        << job.messages();
    // The system's reason, though the job's unfinished file has given its space back.
    if (!c.signal) {
        EXPECT_NE(job.messages().find("cannot write '" + where + "/out.m2v': No space left on device"),
                  std::string::npos)
            << job.messages();
    }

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
                         ::testing::Values(Stop{"CancelOntoAnExistingFile", true, nullptr, false, SIGINT},
                                           Stop{"CancelOntoANewPath", false, nullptr, false, SIGINT},
                                           Stop{"TermOntoAnExistingFile", true, nullptr, false, SIGTERM},
                                           Stop{"TermOntoANewPath", false, nullptr, false, SIGTERM},
                                           Stop{"HangUpOntoAnExistingFile", true, nullptr, false, SIGHUP},
                                           Stop{"HangUpOntoANewPath", false, nullptr, false, SIGHUP},
                                           Stop{"FullDiskUnderAnExistingFile", true, "64k", false, 0},
                                           Stop{"FullDiskUnderANewPath", false, "64k", false, 0},
                                           Stop{"DiskFullBeforeTheFirstByteExisting", true, "64k", true, 0},
                                           Stop{"DiskFullBeforeTheFirstByteNewPath", false, "64k", true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed part-way: an old file as it was, beside it only the new file named as unfinished (which
// a host that quits at once removes by that name), with the rights of the old file or of any new
// file of the user. The next job onto that output removes it, its process having ended.
TEST(OutputRule, AKilledJobLeavesTheOldFileAndOnlyItsUnfinishedFileForTheNextJobToRemove) {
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

        write_file(folder + "/in2.m2v", input);
        Job next(folder, "in2.m2v", "out.m2v");
        EXPECT_EQ(next.wait(), 0) << next.messages();
        EXPECT_TRUE(read_file(folder + "/out.m2v") == input);
        EXPECT_EQ(listing(folder), (std::set<std::string>{"in.m2v", "in2.m2v", "out.m2v"}));
    }
}

// The threads of a process that take SIGINT.
std::vector<pid_t> threads_taking_interrupts(pid_t pid) {
    std::vector<pid_t> tids;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0 && !(std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))))
                tids.push_back(std::stoi(task.path().filename().string()));
    }
    return tids;
}

bool all_stopped(pid_t pid) {
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), {});
        const size_t name_end = line.rfind(')');
        if (name_end == std::string::npos || name_end + 2 >= line.size() || line[name_end + 2] != 'T') return false;
    }
    return true;
}

// Two Ctrl-Cs or more that all reach the job before it can act on the first: a cancel ends a wait
// for input within milliseconds, so one sent after the first was seen may find the job ended. The
// job is stopped, one is sent to each thread that takes them (pending, they cannot merge into one
// as two sent to the process can), and the job goes on: no thread runs on before taking its own.
void interrupt_more_than_once(pid_t pid) {
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    for (int i = 0; i < 6000 && !all_stopped(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(all_stopped(pid));
    const std::vector<pid_t> tids = threads_taking_interrupts(pid);
    ASSERT_GE(tids.size(), 2u) << "a job has its main thread and its worker";
    for (pid_t tid : tids) ASSERT_EQ(syscall(SYS_tgkill, pid, tid, SIGINT), 0);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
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
        interrupt_more_than_once(job.pid());
        EXPECT_EQ(job.wait(), 130) << job.messages();
        EXPECT_NE(job.messages().find("plughost: interrupted"), std::string::npos) << job.messages();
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
