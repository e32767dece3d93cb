// The editor's worker when a start or a cancel meets a running job, the same on every system: the
// Linux and the Wine suite each feed the job's input through a pipe of their own kind, and share
// the settings, the waits and what is expected.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

}  // namespace worker_scenarios
