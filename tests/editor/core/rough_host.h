// A host of the tests' own that calls the editor as real hosts do: from several threads, without
// waiting for a job's end, unloading at once. Each case runs under a watchdog, so that a hang
// fails the test process instead of blocking it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "hostemu.h"

namespace roughhost {

// Ends the process with a message unless it is destroyed within the limit.
class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

// SETPULLDOWN's and DOPULLDOWN's arguments.
struct Job {
    std::string input, output, rate = "29.97";
    int remove = 0, field_order = 0, timecode = 0, progressive_sequence = 0, progressive_frame = 0;
    int drop = 0, aspect = 0, pulldown = 0;
};

std::unique_ptr<hostemu::Plugin> load_editor();
int32_t configure(hostemu::Plugin& editor, const Job& job);
int32_t start(hostemu::Plugin& editor, const Job& job);

// Waits until "pelmark.pulldown_timer_off" has come count times since event index from; false if
// it has not after a limit meant only to name the hang (the watchdog is the real guard).
bool wait_for_timer_items(size_t from, size_t count);
size_t count_events(size_t from, const std::string& name, const std::string& value = "");

// The statistics as GETPULLDOWNPOS publishes them, 1 then 0.
struct Statistics {
    std::string pos, frames, gops, fsize, average;
    bool operator==(const Statistics&) const = default;
};
Statistics statistics(hostemu::Plugin& editor);
void PrintTo(const Statistics& s, std::ostream* os);

// The job's own events since from as "name=value", the elapsed time of a finish left out and the
// progress the test itself polled dropped (read them before the results).
std::vector<std::string> job_events(size_t from);

// What a well-behaved host gets from the job: configured, started, waited for, read.
struct Outcome {
    std::vector<std::string> events;
    std::vector<uint8_t> output;
    Statistics stats;
};
Outcome run_alone(const Job& job);

// Copies of the interlaced test stream as one stream in a file of the test's folder.
std::string copies_of_interlaced(const std::string& name, int copies);
std::string temp_path(const std::string& name);
bool same_bytes(const std::string& a, const std::string& b);  // cmp
int ffprobe_frames(const std::string& path);

}  // namespace roughhost
