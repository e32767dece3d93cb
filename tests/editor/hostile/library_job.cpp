/*
 * Runs one pull-down job by calling the plugin's script functions in a fixed order: settings,
 * start, then position queries. The host singleton collects the events and variables the library
 * sends, and run turns them into a Result. A load failure throws, while a refused start or a
 * timeout only leaves started or ended false.
 */
#include "library_job.h"

#include <chrono>
#include <stdexcept>

namespace libraryjob {

Result run(const std::string& input, const std::string& output, const oracle::JobSettings& s) {
    using hostemu::Arg;
    hostemu::Host& host = hostemu::Host::instance();
    host.clear();
    Result r;
    {
        std::string error;
        auto plugin = hostemu::Plugin::load(PELMARK32_PATH, error);
        if (!plugin) throw std::runtime_error(error);
        // Taken before the start, so the wait also finds a timer item that a very short job sends
        // before the wait begins.
        size_t from = host.event_count();
        plugin->call("SETPULLDOWN", {Arg(input), Arg(output), Arg(s.frame_rate), Arg(s.remove_pulldown),
                                     Arg(s.field_order), Arg(s.timecode), Arg(s.progressive_sequence),
                                     Arg(s.progressive_frame)});
        r.started = plugin->call("DOPULLDOWN", {Arg(s.drop_frame), Arg(s.aspect), Arg(s.pulldown)}) == 1;
        // A hang guard only; the 4 GB case reads its zeros in seconds.
        r.ended = r.started && host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(10));
        if (r.ended) {
            plugin->call("GETPULLDOWNPOS", {Arg(1)});
            r.pos = host.variable("pelmark.pm_pos");
            r.frames = host.variable("pelmark.pm_frames");
            r.gops = host.variable("pelmark.pm_gops");
            plugin->call("GETPULLDOWNPOS", {Arg(0)});
            r.fsize = host.variable("pelmark.pm_fsize");
            r.average = host.variable("pelmark.pm_avarage");
        }
    }  // unloading waits for the worker
    // Read after the plugin's scope has closed, so events sent during unloading count too.
    for (const auto& e : host.events()) {
        if (e.kind == hostemu::Event::Kind::item && e.name == "pelmark.pulldown_timer_off") ++r.timer_off_count;
        if (e.kind == hostemu::Event::Kind::variable && e.name == "pelmark.report") r.reports.push_back(e.value);
    }
    if (!r.reports.empty()) r.final_report = r.reports.back();
    return r;
}

}  // namespace libraryjob
