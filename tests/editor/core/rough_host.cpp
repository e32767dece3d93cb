/*
 * Drives the editor library through hostemu and reads back what it did from the host's event log
 * and variables. A caller notes the event count, configures, starts, waits for timer items from
 * that count, and only then collects events, statistics and output; run_alone packs that sequence
 * into one call. The log belongs to the single Host instance and runs on across jobs, so the
 * functions that read it take a start index.
 */
#include "rough_host.h"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "streams.h"

namespace roughhost {

// The thread uses the mutex, the condition and done_ as soon as it runs, which works because
// thread_ is declared after them and so is built last.
Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
    : thread_([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          // The predicate covers both a spurious wake-up and a destructor that set done_ before
          // this wait began.
          if (done_changed_.wait_for(lock, limit, [this] { return done_; })) return;
          std::fprintf(stderr, "watchdog: %s did not end within %lld s\n", what.c_str(),
                       static_cast<long long>(limit.count()));
          std::fflush(stderr);
          // _Exit runs no destructors or exit handlers, so a stuck thread cannot hold up the end;
          // the message is flushed beforehand for the same reason.
          std::_Exit(3);
      }) {}

Watchdog::~Watchdog() {
    {
        // Setting done_ under the mutex keeps the notification from falling between the thread's
        // check and its sleep.
        std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    done_changed_.notify_all();
    thread_.join();
}

std::unique_ptr<hostemu::Plugin> load_editor() {
    std::string error;
    auto plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
    if (!plugin) throw std::runtime_error(error);
    return plugin;
}

int32_t configure(hostemu::Plugin& editor, const Job& j) {
    return editor.call("SETPULLDOWN", {j.input, j.output, j.rate, j.remove, j.field_order, j.timecode,
                                       j.progressive_sequence, j.progressive_frame});
}

int32_t start(hostemu::Plugin& editor, const Job& j) { return editor.call("DOPULLDOWN", {j.drop, j.aspect, j.pulldown}); }

bool wait_for_timer_items(size_t from, size_t count) {
    auto& host = hostemu::Host::instance();
    for (size_t seen = 0; seen < count; ++seen) {
        // The five minutes apply to each item, not to the whole count.
        if (!host.wait_for_item("pelmark.pulldown_timer_off", from, std::chrono::minutes(5))) return false;
        const auto events = host.events_since(from);
        // The wait succeeded, so the item is in the list and the search needs no bound.
        size_t i = 0;
        while (events[i].name != "pelmark.pulldown_timer_off") ++i;
        // Steps past the item just found, so that it is not counted twice: from 10 with i at 3
        // goes on at 14.
        from += i + 1;
    }
    return true;
}

size_t count_events(size_t from, const std::string& name, const std::string& value) {
    size_t n = 0;
    for (const auto& e : hostemu::Host::instance().events_since(from))
        if (e.name == name && (value.empty() || e.value == value)) ++n;
    return n;
}

Statistics statistics(hostemu::Plugin& editor) {
    auto& host = hostemu::Host::instance();
    Statistics s;
    // The argument selects the group of variables published, so each group is read right after its
    // own call.
    editor.call("GETPULLDOWNPOS", {1});
    s.pos = host.variable("pelmark.pm_pos");
    s.frames = host.variable("pelmark.pm_frames");
    s.gops = host.variable("pelmark.pm_gops");
    editor.call("GETPULLDOWNPOS", {0});
    s.fsize = host.variable("pelmark.pm_fsize");
    s.average = host.variable("pelmark.pm_avarage");
    return s;
}

void PrintTo(const Statistics& s, std::ostream* os) {
    *os << "pos " << s.pos << ", frames " << s.frames << ", gops " << s.gops << ", size " << s.fsize << ", average "
        << s.average;
}

std::vector<std::string> job_events(size_t from) {
    // The elapsed time differs from run to run; reducing it to a fixed text lets two runs be
    // compared.
    static const std::regex finished("Process finished after  [0-9]+ min\\. [0-9]+ sec\\.");
    std::vector<std::string> out;
    for (const auto& e : hostemu::Host::instance().events_since(from)) {
        if (e.name == "pelmark.pm_pos" || e.name == "pelmark.pm_frames" || e.name == "pelmark.pm_gops") continue;
        if (e.name == "pelmark.pm_avarage") continue;
        out.push_back(e.name + "=" + (std::regex_match(e.value, finished) ? "Process finished" : e.value));
    }
    return out;
}

Outcome run_alone(const Job& job) {
    Watchdog watchdog("a job of a well-behaved host", std::chrono::seconds(120));
    auto editor = load_editor();
    const size_t from = hostemu::Host::instance().event_count();
    configure(*editor, job);
    if (start(*editor, job) != 1 || !wait_for_timer_items(from, 1)) throw std::runtime_error("the job did not run");
    Outcome o;
    // Events are read before statistics, whose calls publish pm_fsize, a name that job_events
    // keeps.
    o.events = job_events(from);
    o.stats = statistics(*editor);
    o.output = streams::read_file(job.output);
    return o;
}

std::string temp_path(const std::string& name) { return streams::temp_dir() + "/" + name; }

std::string copies_of_interlaced(const std::string& name, int copies) {
    const std::string path = temp_path(name);
    const auto one = streams::read_file(streams::interlaced_2997());
    std::vector<uint8_t> bytes;
    for (int i = 0; i < copies; ++i) bytes.insert(bytes.end(), one.begin(), one.end());
    streams::write_file(path, bytes);
    return path;
}

bool same_bytes(const std::string& a, const std::string& b) {
    // cmp exits with 0 only for identical files, so a missing file counts as different.
    return std::system(("cmp -s '" + a + "' '" + b + "'").c_str()) == 0;
}

int ffprobe_frames(const std::string& path) {
    // atoi turns output without a leading number into 0.
    return std::atoi(streams::output_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                                        "-of csv=p=0 '" + path + "'")
                         .c_str());
}

}  // namespace roughhost
