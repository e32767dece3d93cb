// The editor as the host sees it: the real library loaded through the binding, real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <regex>
#include <thread>

#include "hostemu.h"
#include "streams.h"

namespace hostemu {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in Event's own namespace.
// A failed comparison then prints, for example, "var pelmark.report=Start process..." instead of
// raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == Event::Kind::item ? "item " : e.kind == Event::Kind::variable ? "var " : "reg ") << e.name
        << "=" << e.value;
}
}  // namespace hostemu

namespace {

using hostemu::Event;
using Kind = hostemu::Event::Kind;

// Full name, group and item joined by a dot, as wait_for_item compares it.
const std::string timer_off = "pelmark.pulldown_timer_off";

Event report(const std::string& text) { return {Kind::variable, "pelmark.report", text}; }
// Adds the "pelmark." group itself and leaves the value empty, whereas variable() takes the full
// name.
Event item(const std::string& name) { return {Kind::item, "pelmark." + name, ""}; }
Event variable(const std::string& name, const std::string& value) { return {Kind::variable, name, value}; }


// Strings first, so a test can give just input and output in braces and keep the defaults for the
// rest.
struct Settings {
    std::string input, output, rate = "23.976";
    int remove = 0, field_order = 0, timecode = 0, progressive_sequence = 0, progressive_frame = 0;
    int drop = 0, aspect = 0, pulldown = 0;
};

class Editor {
public:
    // Throws when the library does not load, so a test that gets past construction has a plugin to
    // call.
    Editor() {
        std::string error;
        plugin_ = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        if (!plugin_) throw std::runtime_error(error);
    }
    hostemu::Plugin& plugin() { return *plugin_; }
    // Drops the plugin while the Editor lives on; no other method may be called afterwards, since
    // they all dereference plugin_.
    void unload() { plugin_.reset(); }

    void configure(const Settings& s) {
        plugin_->call("SETPULLDOWN", {s.input, s.output, s.rate, s.remove, s.field_order, s.timecode,
                                      s.progressive_sequence, s.progressive_frame});
    }
    int32_t start(const Settings& s) { return plugin_->call("DOPULLDOWN", {s.drop, s.aspect, s.pulldown}); }

    // Configures and runs a job to its "pulldown_timer_off"; the events it caused.
    std::vector<Event> run(const Settings& s) {
        // Taken before configuring, so the events of both calls are returned and a timer-off left
        // by an earlier job cannot end the wait.
        const size_t from = hostemu::Host::instance().event_count();
        configure(s);
        // A started job answers 1, unlike the calls made through call(), which must answer 0.
        EXPECT_EQ(start(s), 1);
        EXPECT_TRUE(hostemu::Host::instance().wait_for_item(timer_off, from, std::chrono::minutes(2)));
        return hostemu::Host::instance().events_since(from);
    }

    std::vector<Event> call(const std::string& name, const std::vector<hostemu::Arg>& args) {
        const size_t from = hostemu::Host::instance().event_count();
        EXPECT_EQ(plugin_->call(name, args), 0);
        return hostemu::Host::instance().events_since(from);
    }

private:
    std::unique_ptr<hostemu::Plugin> plugin_;
};

std::string out_path(const std::string& name) { return streams::temp_dir() + "/" + name; }

// A file that cannot be examined counts as 0 bytes.
uint64_t file_size(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}


void expect_finished(const std::vector<Event>& events, const std::string& input) {
    // Stops here on a wrong count, as the lines below index up to events[5].
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], variable("pelmark.pm_fsize", std::to_string(file_size(input))));
    EXPECT_EQ(events[1], report("Start process..."));
    EXPECT_EQ(events[2], item("pulldown_call"));
    EXPECT_EQ(events[3].name, "pelmark.report");
    // The elapsed time varies between runs, so just its form is matched, including the two spaces
    // after "after".
    EXPECT_TRUE(std::regex_match(events[3].value, std::regex("Process finished after  [0-9]+ min\\. [0-9]+ sec\\.")))
        << events[3].value;
    EXPECT_EQ(events[4], item("pulldown_call"));
    EXPECT_EQ(events[5], item("pulldown_timer_off"));
}

TEST(EditorJob, FinishReportsThenTimerOffAndCopiesTheStream) {
    Editor editor;
    // The rate stays at the default "23.976", which is the film stream's own 24000/1001.
    Settings s{streams::film_23976(), out_path("finish.m2v")};
    auto events = editor.run(s);
    expect_finished(events, s.input);
    // The stream's own rate and no option: the output is the input byte for byte.
    EXPECT_EQ(streams::read_file(s.output), streams::read_file(s.input));
}

}  // namespace
