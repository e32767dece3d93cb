// Runs whole editor jobs in this process, on real files, with a recording host: what the fuzz
// target and the replay test need. The editor is linked in statically.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hostemu.h"
#include "stream_oracle.h"

namespace fuzzjob {

struct JobRun {
    bool ended = false;  // "pulldown_timer_off" came within the hang guard
    int timer_off_count = 0;
    std::vector<std::string> reports;  // every "pelmark.report" text, in order
    std::vector<hostemu::Event> events;
    bool output_exists = false;
    std::vector<uint8_t> output;
    // The last report, "" if none.
    std::string final_report() const { return reports.empty() ? std::string() : reports.back(); }
};

class JobRunner {
public:
    // Files go into a fresh folder under dir (tmpfs is best).
    explicit JobRunner(const std::string& dir);
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    // Writes input to a file, runs a job on it with the settings, reads the output back.
    JobRun run(std::span<const uint8_t> input, const oracle::JobSettings& settings);
    // A job on given paths; the output is read back from output_path.
    JobRun run_paths(const std::string& input_path, const std::string& output_path,
                     const oracle::JobSettings& settings);

    const std::string& input_path() const { return input_path_; }
    const std::string& output_path() const { return output_path_; }

private:
    std::string dir_;
    std::string input_path_;
    std::string output_path_;
};

}  // namespace fuzzjob
