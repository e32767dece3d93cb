// Runs one pull-down job through the library's script functions and prints what the host saw,
// in order, so that two builds of the library can be compared on the same input.
// usage: pulldown_job LIBRARY IN OUT RATE REMOVE FIELD TIMECODE PSEQ PFRAME DROP ASPECT PULL [exit-at-start]
// With exit-at-start the program exits as soon as the job has started, with the worker running.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostemu.h"

int main(int argc, char** argv) {
    bool exit_at_start = argc == 14 && std::string(argv[13]) == "exit-at-start";
    if (argc != 13 && !exit_at_start) {
        std::fputs("usage: pulldown_job LIBRARY IN OUT RATE REMOVE FIELD TIMECODE PSEQ PFRAME DROP ASPECT PULL\n",
                   stderr);
        return 2;
    }
    auto n = [&](int i) { return static_cast<int32_t>(std::atoi(argv[i])); };
    std::string error;
    auto plugin = hostemu::Plugin::load(argv[1], error);
    if (!plugin) {
        std::fprintf(stderr, "pulldown_job: %s\n", error.c_str());
        return 2;
    }
    auto& host = hostemu::Host::instance();
    size_t first = host.event_count();
    int32_t set = plugin->call("SETPULLDOWN", {argv[2], argv[3], argv[4], n(5), n(6), n(7), n(8), n(9)});
    int32_t started = plugin->call("DOPULLDOWN", {n(10), n(11), n(12)});
    if (exit_at_start) std::exit(started == 1 ? 0 : 3);
    // A hang guard only: a job on a test stream takes well under a second.
    bool ended = started == 1 &&
                 host.wait_for_item("pelmark.pulldown_timer_off", first, std::chrono::milliseconds(120000));
    plugin->call("GETPULLDOWNPOS", {0});
    plugin->call("GETPULLDOWNPOS", {1});
    std::printf("SETPULLDOWN %d\nDOPULLDOWN %d\n", set, started);
    for (const auto& e : host.events_since(first)) {
        if (e.kind == hostemu::Event::Kind::variable) std::printf("set %s = \"%s\"\n", e.name.c_str(), e.value.c_str());
        if (e.kind == hostemu::Event::Kind::item) std::printf("trigger %s\n", e.name.c_str());
    }
    std::fflush(stdout);
    return ended ? 0 : 3;
}
