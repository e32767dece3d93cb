#include "job_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "host/host.h"
#include "pulldown/job.h"

namespace fuzzjob {
namespace {

constexpr const char* timer_off_item = "pelmark.pulldown_timer_off";
// A hang guard only: a job on a fuzz input takes milliseconds.
constexpr std::chrono::seconds hang_guard{120};

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    uint8_t buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        out.insert(out.end(), buffer, buffer + n);
    }
    ::close(fd);
    return true;
}

// The editor talks to the recording host as a loaded library would.
void attach_host_once() {
    static bool attached = [] {
        host::init(hostemu::Host::instance().context(), "SETPULLDOWN SSSNNNNN DOPULLDOWN NNN");
        pulldown::library_load();
        return true;
    }();
    (void)attached;
}

}  // namespace

JobRunner::JobRunner(const std::string& dir) {
    attach_host_once();
    std::string pattern = dir + "/pulldown-job-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a folder under " + dir);
    dir_ = name.data();
    input_path_ = dir_ + "/input.m2v";
    output_path_ = dir_ + "/output.m2v";
}

JobRunner::~JobRunner() {
    ::unlink(input_path_.c_str());
    ::unlink(output_path_.c_str());
    ::rmdir(dir_.c_str());
}

JobRun JobRunner::run(std::span<const uint8_t> input, const oracle::JobSettings& settings) {
    if (!write_file(input_path_, input)) throw std::runtime_error("cannot write " + input_path_);
    ::unlink(output_path_.c_str());
    return run_paths(input_path_, output_path_, settings);
}

JobRun JobRunner::run_paths(const std::string& input_path, const std::string& output_path,
                            const oracle::JobSettings& s) {
    hostemu::Host& host = hostemu::Host::instance();
    host.clear();

    const ArgCell set_cells[8] = {{input_path.c_str(), 0},    {output_path.c_str(), 0},   {s.frame_rate.c_str(), 0},
                                  {nullptr, s.remove_pulldown}, {nullptr, s.field_order}, {nullptr, s.timecode},
                                  {nullptr, s.progressive_sequence}, {nullptr, s.progressive_frame}};
    const ArgCell do_cells[3] = {{nullptr, s.drop_frame}, {nullptr, s.aspect}, {nullptr, s.pulldown}};
    pulldown::set_pulldown(set_cells);

    JobRun run;
    if (pulldown::do_pulldown(do_cells) == 1) {
        run.ended = host.wait_for_item(timer_off_item, 0, hang_guard);
        if (!run.ended) {
            std::fprintf(stderr, "job did not end within %lld s\n", static_cast<long long>(hang_guard.count()));
            std::abort();  // a stalled walk: the fuzzer keeps the input
        }
        // Waits for the worker to end completely, so that every event it sends is recorded.
        pulldown::library_unload();
        pulldown::library_load();
    }
    run.events = host.events();
    for (const auto& e : run.events) {
        if (e.kind == hostemu::Event::Kind::item && e.name == timer_off_item) ++run.timer_off_count;
        if (e.kind == hostemu::Event::Kind::variable && e.name == "pelmark.report") run.reports.push_back(e.value);
    }
    struct stat st;
    run.output_exists = ::stat(output_path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (run.output_exists) read_file(output_path, run.output);
    return run;
}

}  // namespace fuzzjob
