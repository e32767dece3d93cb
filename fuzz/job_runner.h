// Runs whole editor jobs on the calling thread, on real files, with a host that records what the
// job reports: what the fuzz target, the cut-point test and the replay test need. The editor is
// linked in statically.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "stream_oracle.h"

namespace fuzzjob {

struct HostEvent {
    bool is_item = false;  // an item trigger ("group.item"), else a variable
    std::string name;
    std::string value;
};

struct JobRun {
    int timer_off_count = 0;
    std::vector<std::string> reports;  // every "pelmark.report" text, in order
    std::vector<HostEvent> events;
    bool output_exists = false;
    std::vector<uint8_t> output;
    // The statistics the job leaves.
    double bits_read = 0;
    double frames_done = 0;
    int32_t gops_done = 0;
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
    // literal: the cursor works bit by bit, with none of its bulk paths.
    JobRun run(std::span<const uint8_t> input, const oracle::JobSettings& settings, bool literal = false);

private:
    std::string dir_;
    std::string input_path_;
    std::string output_path_;
};

}  // namespace fuzzjob
