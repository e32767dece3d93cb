/*
 * Runs a job through real files: the input is written to disk, the job is configured and walked,
 * and its output file and counters are copied into a JobRun. During the walk the host callbacks
 * append to that JobRun's events through a thread-local pointer; the reports and the timer-off
 * count are drawn from them afterwards. A runner reuses the same two paths for every run, so its
 * runs must not overlap.
 */
#include "job_runner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>

#include "pulldown/job_record.h"

namespace fuzzjob {
namespace {

constexpr const char* timer_off_item = "pelmark.pulldown_timer_off";

// The job reports on the calling thread; the events go to the run in progress.
thread_local std::vector<HostEvent>* recording = nullptr;

void record_variable(const char* name, const char* value) {
    if (recording) recording->push_back({false, name ? name : "", value ? value : ""});
}

// Group and item are joined with a dot, so "pelmark" and "pulldown_timer_off" give the name that
// run() counts. A null part becomes empty text.
void record_trigger(const char* group, const char* item) {
    if (recording) recording->push_back({true, std::string(group ? group : "") + "." + (item ? item : ""), ""});
}

const pulldown::HostOutput recording_host = {&record_variable, &record_trigger};

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. Empty
    // input skips it and leaves an empty file, which counts as success.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    return done == bytes.size();
}

void read_file(const std::string& path, std::vector<uint8_t>& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    uint8_t buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + n);
    ::close(fd);
}

}  // namespace

JobRunner::JobRunner(const std::string& dir) {
    std::string name = dir + "/pulldown-job-XXXXXX";
    // mkdtemp replaces the six X characters in place, so the name is the real folder only after
    // this call.
    if (!::mkdtemp(name.data())) throw std::runtime_error("cannot make a folder under " + dir);
    dir_ = name;
    input_path_ = dir_ + "/input.m2v";
    output_path_ = dir_ + "/output.m2v";
}

JobRunner::~JobRunner() {
    ::unlink(input_path_.c_str());
    ::unlink(output_path_.c_str());
    ::rmdir(dir_.c_str());
}

JobRun JobRunner::run(std::span<const uint8_t> input, const oracle::JobSettings& s, bool literal) {
    if (!write_file(input_path_, input)) throw std::runtime_error("cannot write " + input_path_);
    ::unlink(output_path_.c_str());

    auto job = std::make_unique<pulldown::PulldownJob>();
    job->host = &recording_host;
    job->cursor.literal = literal;
    pulldown::configure_job(*job, input_path_.c_str(), output_path_.c_str(), s.frame_rate.c_str(), s.remove_pulldown,
                            s.field_order, s.timecode, s.progressive_sequence, s.progressive_frame);
    pulldown::apply_start_arguments(*job, s.drop_frame, s.aspect, s.pulldown);

    JobRun run;
    // Set only around the walk: events raised outside it are dropped, and the pointer never
    // outlives the run it points into.
    recording = &run.events;
    pulldown::run_walk(*job);
    recording = nullptr;

    for (const auto& e : run.events) {
        if (e.is_item && e.name == timer_off_item) ++run.timer_off_count;
        if (!e.is_item && e.name == "pelmark.report") run.reports.push_back(e.value);
    }
    run.bits_read = job->cursor.bits_read;
    run.frames_done = job->progress.frames_done.load();
    run.gops_done = job->progress.gops_done.load();
    struct stat st;
    // An absent output and an empty one both read back as no bytes; this flag tells them apart.
    run.output_exists = ::stat(output_path_.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (run.output_exists) read_file(output_path_, run.output);
    return run;
}

}  // namespace fuzzjob
