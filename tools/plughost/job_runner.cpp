// The job through pelmark32, driven as a host script would drive it: SETPULLDOWN, DOPULLDOWN, then
// status texts as they arrive, progress polled with GETPULLDOWNPOS, CANCELPULLDOWN on Ctrl-C, and
// the results once "pulldown_timer_off" has come.
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "hostemu.h"
#include "job_runners.h"
#include "progress_bar.h"
#include "platform/file.h"
#include "pulldown/block_output.h"

#ifdef _WIN32
#include <io.h>
#define PLUGHOST_WRITE_ERR(s, n) _write(2, s, n)
#else
#include <unistd.h>
#define PLUGHOST_WRITE_ERR(s, n) (void)!write(2, s, n)
#endif

namespace plughost {

std::atomic<int> interrupts{0};
std::atomic<int> stop_signal{SIGINT};

namespace {
// The job's unfinished new file beside its output, which a quit at once must not leave behind.
// Written before the handler is installed, read only by it.
char unfinished_output[4096];
}  // namespace

extern "C" void on_interrupt(int signal) {
    if (interrupts.fetch_add(1) >= 1) {
        const char text[] = "\nplughost: interrupted\n";
        PLUGHOST_WRITE_ERR(text, sizeof text - 1);
        if (unfinished_output[0]) platform::remove_file(unfinished_output);
        std::_Exit(128 + signal);
    }
    stop_signal.store(signal);
#ifdef _WIN32
    std::signal(signal, on_interrupt);  // the handler is reset on each signal there
#endif
}

void catch_stops() {
#ifdef _WIN32
    const int stops[] = {SIGINT};
#else
    // A terminal closed, a service manager or a shutdown stop a job as Ctrl-C does.
    const int stops[] = {SIGINT, SIGTERM, SIGHUP};
#endif
    for (int s : stops) std::signal(s, on_interrupt);
}

void say_cancelling() {
    std::fputs(stop_signal.load() == SIGINT ? "plughost pulldown: cancelling (Ctrl-C again to quit)\n"
                                            : "plughost pulldown: cancelling on a signal to stop (another quits at once)\n",
               stderr);
}

void remember_unfinished_output(const std::string& output) {
    const std::string unfinished = pulldown::unfinished_output_path(output.c_str());
    if (unfinished.size() < sizeof unfinished_output)
        std::snprintf(unfinished_output, sizeof unfinished_output, "%s", unfinished.c_str());
}

namespace {

// What the host has seen, handed from the worker's thread to ours.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<hostemu::Event> events;
};

uint64_t to_u64(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// The editor library with the four functions a job needs; null, said on stderr, when it has not.
std::unique_ptr<hostemu::Plugin> load_editor() {
    std::string error;
    auto plugin = hostemu::Plugin::load(library_path("pelmark32"), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return nullptr;
    }
    for (const char* name : {"SETPULLDOWN", "DOPULLDOWN", "CANCELPULLDOWN", "GETPULLDOWNPOS"})
        if (!plugin->function(name)) {
            std::fprintf(stderr, "plughost: pelmark32 exports no %s\n", name);
            return nullptr;
        }
    return plugin;
}

// What the worker tells the host, as the loop on our thread takes it in.
struct Watch {
    const JobSettings& settings;
    JobOutcome& outcome;
    std::shared_ptr<Inbox> inbox = std::make_shared<Inbox>();
    ProgressBar bar{stderr_is_terminal()};
    bool timer_off = false, cancel_sent = false;

    // The host's events go to the inbox, from whichever thread sends them.
    void listen() {
        hostemu::Host::instance().set_listener([inbox = inbox](const hostemu::Event& e) {
            // Only what the worker tells; the variables of our own polls would wake the loop at once.
            if (e.kind == hostemu::Event::Kind::variable && e.name != "pelmark.report") return;
            {
                std::lock_guard<std::mutex> lock(inbox->mutex);
                inbox->events.push_back(e);
            }
            inbox->changed.notify_all();
        });
    }

    void handle(const hostemu::Event& e) {
        using Kind = hostemu::Event::Kind;
        if (e.kind == Kind::item && e.name == "pelmark.pulldown_timer_off") timer_off = true;
        if (e.kind != Kind::variable || e.name != "pelmark.report") return;
        bar.clear();
        if (!settings.json) {
            std::printf("%s\n", e.value.c_str());
            std::fflush(stdout);
        }
        outcome.add_report(e.value);
    }

    // Waits up to `wait` for events, then handles all that came.
    void drain(std::chrono::milliseconds wait) {
        std::deque<hostemu::Event> got;
        {
            std::unique_lock<std::mutex> lock(inbox->mutex);
            inbox->changed.wait_for(lock, wait, [&] { return !inbox->events.empty(); });
            got.swap(inbox->events);
        }
        for (const auto& e : got) handle(e);
    }
};

// Until the timer item: the texts as they come, the progress polled, a cancel on a stop signal.
void follow(hostemu::Plugin& plugin, Watch& watch) {
    auto& host = hostemu::Host::instance();
    while (!watch.timer_off) {
        watch.drain(std::chrono::milliseconds(200));
        if (watch.timer_off) break;
        if (interrupts.load() > 0 && !watch.cancel_sent) {
            plugin.call("CANCELPULLDOWN");
            watch.cancel_sent = true;
            watch.bar.break_line();
            say_cancelling();
        }
        plugin.call("GETPULLDOWNPOS", {1});
        watch.bar.draw(to_u64(host.variable("pelmark.pm_pos")), to_u64(host.variable("pelmark.pm_fsize")),
                       whole(host.variable("pelmark.pm_frames")), host.variable("pelmark.pm_gops"));
    }
    // A cancellation is reported after the timer goes off.
    for (int i = 0; i < 50 && watch.cancel_sent && watch.outcome.end == JobEnd::running; ++i)
        watch.drain(std::chrono::milliseconds(200));
    watch.bar.clear();
}

// The final variables, asked as a script asks them once the job has ended.
void final_statistics(hostemu::Plugin& plugin, JobOutcome& outcome) {
    auto& host = hostemu::Host::instance();
    plugin.call("GETPULLDOWNPOS", {1});
    plugin.call("GETPULLDOWNPOS", {0});
    outcome.statistics = {host.variable("pelmark.pm_fsize"), host.variable("pelmark.pm_avarage"),
                          host.variable("pelmark.pm_pos"), host.variable("pelmark.pm_frames"),
                          host.variable("pelmark.pm_gops")};
    // A pipe has no size to ask for: what the job read of it to its end is its size.
    outcome.input_size_counted = to_u64(outcome.statistics.fsize) == 0 && to_u64(outcome.statistics.pos) > 0;
}

}  // namespace

int run_library_job(const JobSettings& s, JobOutcome& outcome) {
    auto plugin = load_editor();
    if (!plugin) return 2;
    auto& host = hostemu::Host::instance();
    Watch watch{s, outcome};
    watch.listen();
    remember_unfinished_output(s.output);

    const JobArguments a = host_arguments(s);
    outcome.output_before = file_state(s.output);
    plugin->call("SETPULLDOWN", {a.input, a.output, a.frame_rate, a.remove_pulldown, a.field_order, a.timecodes,
                                 a.progressive_sequence, a.progressive_frame});
    if (plugin->call("DOPULLDOWN", {a.drop_frame, a.aspect, a.pulldown}) == 0) {
        watch.drain(std::chrono::milliseconds(0));
        std::fputs("plughost pulldown: the editor could not start its job (DOPULLDOWN returned 0)\n", stderr);
        host.set_listener(nullptr);
        return 1;
    }
    follow(*plugin, watch);
    final_statistics(*plugin, outcome);
    plugin.reset();  // the unload waits for the worker to end
    watch.drain(std::chrono::milliseconds(0));
    host.set_listener(nullptr);
    outcome.output_after = file_state(s.output);
    return -1;
}

}  // namespace plughost
