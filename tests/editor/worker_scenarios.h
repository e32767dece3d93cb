// The editor's worker when a start or a cancel meets a running job, the same on every system: the
// Linux and the Wine suite each feed the job's input through a pipe of their own kind, and share
// the settings, the waits and what is expected.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hostemu.h"
#include "mpeg_syntax.h"

namespace worker_scenarios {

using namespace std::chrono_literals;

// The time a second DOPULLDOWN takes to reach its wait for the running worker.
inline constexpr auto reach_the_wait = 300ms;

// Header fields of an output, read at their byte positions in the standard's layout.
struct Fields {
    std::vector<int> aspect;           // aspect_ratio_information of each sequence header
    std::vector<int> drop_frame;       // drop_frame_flag of each group of pictures header
    std::vector<int> top_field_first;  // of each picture coding extension
    std::vector<int> repeat_first_field;
    std::vector<int> progressive_frame;
    std::vector<int> progressive_sequence;  // of each sequence extension
};

inline Fields read_fields(const std::vector<uint8_t>& b) {
    Fields f;
    for (const mpeg::Header& h : mpeg::read_headers(b)) {
        if (h.offset + 9 > b.size()) break;  // a header cut within 6 bytes of its value is not read
        switch (h.kind) {
            case mpeg::Kind::sequence_header:
                f.aspect.push_back(static_cast<int>(h["aspect_ratio_information"]));
                break;
            case mpeg::Kind::group_of_pictures_header:
                f.drop_frame.push_back(static_cast<int>(mpeg::split_time_code(h["time_code"]).drop_frame_flag));
                break;
            case mpeg::Kind::sequence_extension:
                f.progressive_sequence.push_back(static_cast<int>(h["progressive_sequence"]));
                break;
            case mpeg::Kind::picture_coding_extension:
                f.top_field_first.push_back(static_cast<int>(h["top_field_first"]));
                f.repeat_first_field.push_back(static_cast<int>(h["repeat_first_field"]));
                f.progressive_frame.push_back(static_cast<int>(h["progressive_frame"]));
                break;
            default:
                break;
        }
    }
    return f;
}

// A start made while a job runs: the running job (29.97, time codes rewritten) keeps its settings to
// its end, and the next job runs with the start's own arguments (drop frame, aspect code 3).
struct SettingsChange {
    const char* rate = "29.97";
    int32_t timecode = 1;
    int32_t drop = 2, aspect = 3;  // the second DOPULLDOWN's
};

inline void expect_first_kept_then_next_changed(const std::vector<uint8_t>& input, const std::vector<uint8_t>& first,
                                                const std::vector<uint8_t>& next) {
    const Fields in = read_fields(input), before = read_fields(first), after = read_fields(next);
    ASSERT_FALSE(in.aspect.empty());
    EXPECT_EQ(before.aspect, in.aspect);
    EXPECT_EQ(before.drop_frame, std::vector<int>(in.drop_frame.size(), 0));
    EXPECT_EQ(after.aspect, std::vector<int>(in.aspect.size(), 3));
    EXPECT_EQ(after.drop_frame, std::vector<int>(in.drop_frame.size(), 1));
}

// A cancel made just before a start, once the running job has read this much of its pipe and waits
// for more: the job ends at its next poll, and the start's wait ends before the input does.
inline constexpr size_t fed_before_the_cancel = 2 * 32768;

inline std::vector<hostemu::Event> cancelled_events() {
    using Kind = hostemu::Event::Kind;
    return {{Kind::variable, "pelmark.pm_fsize", "0"},
            {Kind::variable, "pelmark.report", "Start process..."},
            {Kind::item, "pelmark.pulldown_call", ""},
            {Kind::item, "pelmark.pulldown_timer_off", ""},
            {Kind::variable, "pelmark.report", "Process canceled by user..."},
            {Kind::item, "pelmark.pulldown_call", ""}};
}

// The job's own events since from, without the progress that the test's polling published.
inline std::vector<hostemu::Event> job_events_since(size_t from) {
    std::vector<hostemu::Event> out;
    for (const auto& e : hostemu::Host::instance().events_since(from))
        if (e.name != "pelmark.pm_pos" && e.name != "pelmark.pm_frames" && e.name != "pelmark.pm_gops")
            out.push_back(e);
    return out;
}

// The job's own events since from once there are at least count (the cancel text follows the
// timer item), or as many as came within a minute.
inline std::vector<hostemu::Event> wait_for_job_events(size_t from, size_t count) {
    auto events = job_events_since(from);
    for (auto give_up = std::chrono::steady_clock::now() + 1min;
         events.size() < count && std::chrono::steady_clock::now() < give_up; events = job_events_since(from))
        std::this_thread::sleep_for(10ms);
    return events;
}

// Waits until the worker has read a pipe up to position and waits in its next read: the position
// is reached and the pictures counted stay still. The cancel poll at sequence headers can then only
// come after the next bytes are fed.
inline bool wait_until_blocked(hostemu::Plugin& plugin, uint64_t position) {
    auto& host = hostemu::Host::instance();
    double last_frames = -1;
    for (auto give_up = std::chrono::steady_clock::now() + 1min; std::chrono::steady_clock::now() < give_up;) {
        plugin.call("GETPULLDOWNPOS", {1});
        const uint64_t pos = std::stoull(host.variable("pelmark.pm_pos"));
        const double frames = std::stod(host.variable("pelmark.pm_frames"));
        if (pos == position && frames == last_frames) return true;
        last_frames = pos == position ? frames : -1;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// Jobs started one after the other by the host from the timer item of the job before: DOPULLDOWN
// on the worker thread, inside the host's service call. Each must run once the walk before it has
// returned, and the process keep its size and its threads however long the chain.
struct Usage {
    uint64_t virtual_bytes = 0;
    int threads = 0;
};

struct Chain {
    int jobs = 300;
    int settled_after = 10;  // the job after which the process is measured first
};

struct ChainResult {
    int started = 0;   // DOPULLDOWN calls that returned 1, the first one included
    int finished = 0;  // "Process finished after  ..." reports
    int other_reports = 0;  // anything but the start and the finish
    Usage settled, after_all;  // at the timer items of job settled_after and of the last job
};

// Runs the chain on one input and output; usage() measures the process.
inline ChainResult run_chain(hostemu::Plugin& plugin, const std::string& input, const std::string& output,
                             const Chain& chain, const std::function<Usage()>& usage) {
    auto& host = hostemu::Host::instance();
    ChainResult r;
    std::mutex mutex;  // the listener runs on the worker; the result is read here afterwards
    int ended = 0;
    const auto configure = [&] { plugin.call("SETPULLDOWN", {input, output, "29.97", 0, 0, 0, 0, 0}); };
    host.set_listener([&](const hostemu::Event& e) {
        if (e.name != "pelmark.pulldown_timer_off") return;
        std::lock_guard<std::mutex> lock(mutex);
        // Both measured here, on the worker, inside the timer item.
        if (++ended == chain.settled_after) r.settled = usage();
        if (ended == chain.jobs) r.after_all = usage();
        if (r.started >= chain.jobs) return;
        configure();
        if (plugin.call("DOPULLDOWN", {0, 0, 0}) == 1) ++r.started;
    });
    const size_t from = host.event_count();
    configure();
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (plugin.call("DOPULLDOWN", {0, 0, 0}) == 1) ++r.started;
    }
    for (auto give_up = std::chrono::steady_clock::now() + 5min; std::chrono::steady_clock::now() < give_up;) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended >= chain.jobs) break;
        }
        std::this_thread::sleep_for(20ms);
    }
    host.set_listener(nullptr);
    for (const auto& e : host.events_since(from)) {
        if (e.name != "pelmark.report") continue;
        if (e.value.rfind("Process finished after  ", 0) == 0)
            ++r.finished;
        else if (e.value != "Start process...")
            ++r.other_reports;
    }
    return r;
}

inline void expect_chain_ran(const ChainResult& r, const Chain& chain) {
    EXPECT_EQ(r.started, chain.jobs);
    EXPECT_EQ(r.finished, chain.jobs);
    EXPECT_EQ(r.other_reports, 0);
    EXPECT_EQ(r.after_all.threads, r.settled.threads);
    // A thread's stack a job would be megabytes: a leak of one per job would be hundreds.
    EXPECT_LT(r.after_all.virtual_bytes, r.settled.virtual_bytes + 16u * 1024 * 1024)
        << r.settled.virtual_bytes << " bytes after " << chain.settled_after << " jobs";
}

}  // namespace worker_scenarios
