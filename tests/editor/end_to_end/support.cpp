/*
 * Runs pull-down jobs in the test process and collects what they report, and reads streams back
 * through ffprobe. A job goes through one shared plugin and one shared host, whose event log keeps
 * growing, so run_job marks its place in the log and reads only from there. For the hooks that act
 * at the start, a listener blocks the worker in its first report while the test's thread makes its
 * call. Jobs share the host's listener and variables, so they have to run one after another.
 */
#include "support.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace hostemu {
void PrintTo(const Event& e, std::ostream* os) {
    if (e.kind == Event::Kind::item)
        *os << "item " << e.name;
    else
        *os << (e.kind == Event::Kind::variable ? "set " : "registered ") << e.name << " = \"" << e.value << "\"";
}
}  // namespace hostemu

namespace e2e {

std::string stream_path(const std::string& name) { return std::string(STREAM_DIR) + "/" + name; }

Bytes stream(const std::string& name) { return read_file(stream_path(name)); }

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

namespace {
// "a=1|b=2|" into its pairs.
std::map<std::string, std::string> fields(const std::string& line) {
    std::map<std::string, std::string> f;
    std::istringstream in(line);
    std::string pair;
    while (std::getline(in, pair, '|'))
        if (auto eq = pair.find('='); eq != std::string::npos) f[pair.substr(0, eq)] = pair.substr(eq + 1);
    return f;
}
}  // namespace

void PrintTo(const FrameFlags& f, std::ostream* os) {
    *os << "(" << f.interlaced_frame << "," << f.top_field_first << "," << f.repeat_pict << ")";
}

std::vector<FrameFlags> probe_frames(const std::string& path) {
    // The compact writer with p=0 prints one line per frame without a section name, as name=value
    // pairs joined by '|', which is the form fields() splits.
    std::istringstream out(run("ffprobe -v error -select_streams v:0 -show_entries "
                               "frame=interlaced_frame,top_field_first,repeat_pict -of compact=p=0 " +
                               quote(path)));
    std::vector<FrameFlags> frames;
    std::string line;
    while (std::getline(out, line)) {
        auto f = fields(line);
        // Lines that carry no frame entries are passed over; std::stoi would throw on their empty
        // values.
        if (!f.count("interlaced_frame")) continue;
        frames.push_back({std::stoi(f["interlaced_frame"]), std::stoi(f["top_field_first"]), std::stoi(f["repeat_pict"])});
    }
    return frames;
}

std::map<std::string, std::string> probe_stream(const std::string& path) {
    // With -count_frames ffprobe decodes the whole stream, so nb_read_frames is a real count and
    // not a value taken from a header.
    std::string out = run("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                          "stream=avg_frame_rate,display_aspect_ratio,nb_read_frames -of compact=p=0 " +
                          quote(path));
    return fields(out.substr(0, out.find('\n')));
}

std::vector<std::string> JobResult::reports() const {
    std::vector<std::string> texts;
    for (const auto& e : events)
        if (e.kind == hostemu::Event::Kind::variable && e.name == "pelmark.report") texts.push_back(e.value);
    return texts;
}

bool JobResult::finished() const {
    const auto texts = reports();
    // Only the beginning is compared, because the elapsed time follows it. A job without reports
    // counts as not finished.
    return !texts.empty() && texts.back().rfind("Process finished after  ", 0) == 0;
}

hostemu::Plugin& editor() {
    // Loaded on the first call. If loading throws, the static stays unset and the next call tries
    // again.
    static std::unique_ptr<hostemu::Plugin> plugin = [] {
        std::string error;
        auto p = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        if (!p) throw std::runtime_error(error);
        return p;
    }();
    return *plugin;
}

namespace {

constexpr auto hang_guard = std::chrono::minutes(10);

// Holds the worker inside its "Start process..." report until the test's thread has cancelled.
struct StartGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false, released = false;
};

bool is_job_event(const hostemu::Event& e) { return e.kind != hostemu::Event::Kind::registered; }

}  // namespace

JobResult run_job(const std::string& in, const std::string& out, const Settings& s, Hook hook) {
    const bool hold = hook == Hook::cancel_at_start || hook == Hook::poll_at_start;
    auto& host = hostemu::Host::instance();
    auto& plugin = editor();
    // Owned jointly with the listener's copy, so the gate lasts as long as either side still uses
    // it.
    auto gate = std::make_shared<StartGate>();
    if (hold)
        host.set_listener([gate](const hostemu::Event& e) {
            if (e.kind != hostemu::Event::Kind::variable || e.name != "pelmark.report" || e.value != "Start process...")
                return;
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->reached = true;
            gate->changed.notify_all();
            // Waiting gives up the mutex, which lets the test's thread take it and act. The time
            // limit keeps a failed test from blocking the worker for ever.
            gate->changed.wait_for(lock, hang_guard, [&] { return gate->released; });
        });

    JobResult r;
    plugin.call("SETPULLDOWN", {in, out, s.frame_rate, s.remove_pulldown, s.field_order, s.timecodes,
                                s.progressive_sequence, s.progressive_frame});
    if (hook == Hook::cancel_before_job) plugin.call("CANCELPULLDOWN");
    // Taken before DOPULLDOWN, so that no event of this job is missed and none of an earlier job
    // is counted.
    size_t first = host.event_count();
    r.started = plugin.call("DOPULLDOWN", {s.drop_frame, s.aspect, s.pulldown});
    if (r.started && hold) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        // A job that ends before its start report (an error) never reaches the gate.
        while (!gate->reached && !host.wait_for_item("pelmark.pulldown_timer_off", first, std::chrono::milliseconds(0)))
            gate->changed.wait_for(lock, std::chrono::milliseconds(50));
        // The worker is still blocked in its report here, so the cancellation is in place before
        // it goes on.
        if (gate->reached && hook == Hook::cancel_at_start) plugin.call("CANCELPULLDOWN");
        if (gate->reached && hook == Hook::poll_at_start) {
            plugin.call("GETPULLDOWNPOS", {1});
            r.start_pos = host.variable("pelmark.pm_pos");
            r.start_frames = host.variable("pelmark.pm_frames");
            r.start_gops = host.variable("pelmark.pm_gops");
        }
        gate->released = true;
        gate->changed.notify_all();
    }
    if (r.started) {
        if (!host.wait_for_item("pelmark.pulldown_timer_off", first, hang_guard))
            throw std::runtime_error("the job never triggered pulldown_timer_off");
        // After a cancellation the status text follows the timer.
        auto sofar = host.events_since(first);
        bool finished = false;
        for (const auto& e : sofar)
            if (e.kind == hostemu::Event::Kind::variable && e.name == "pelmark.report" &&
                e.value.rfind("Process finished after", 0) == 0)
                finished = true;
        // Only a job really cancelled at the gate sends the late text; waiting for it after a
        // finished job would just use up the 60 seconds.
        if (hook == Hook::cancel_at_start && gate->reached && !finished) {
            size_t timer = first;
            for (size_t i = 0; i < sofar.size(); ++i)
                if (sofar[i].kind == hostemu::Event::Kind::item && sofar[i].name == "pelmark.pulldown_timer_off")
                    timer = first + i;
            host.wait_for_item("pelmark.pulldown_call", timer + 1, std::chrono::seconds(60));
        }
    }
    // Removed before returning, so that the next job is not held by this one's gate.
    host.set_listener(nullptr);
    for (const auto& e : host.events_since(first))
        if (is_job_event(e)) r.events.push_back(e);

    // Asked for only after the events are collected, so the variables these calls set do not
    // appear among the job's own.
    plugin.call("GETPULLDOWNPOS", {1});
    plugin.call("GETPULLDOWNPOS", {0});
    r.pos = host.variable("pelmark.pm_pos");
    r.frames = host.variable("pelmark.pm_frames");
    r.gops = host.variable("pelmark.pm_gops");
    r.fsize = host.variable("pelmark.pm_fsize");
    r.average = host.variable("pelmark.pm_avarage");
    return r;
}

}  // namespace e2e
