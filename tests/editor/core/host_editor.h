// What the tests of the editor as the host sees it share: the real library loaded through the
// binding, the job's settings, the events it makes, and the streams they run on.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "hostemu.h"
#include "streams.h"

namespace hostemu {
// gtest finds this by argument-dependent lookup, so it has to live in Event's own namespace.
// Without it a failed comparison may print events as raw bytes.
inline void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == Event::Kind::item ? "item " : e.kind == Event::Kind::variable ? "var " : "reg ") << e.name
        << "=" << e.value;
}
}  // namespace hostemu

namespace host_editor {

using hostemu::Event;
using Kind = hostemu::Event::Kind;

// The full name, as wait_for_item needs it; item() below adds the prefix itself and takes the
// short name.
inline const std::string timer_off = "pelmark.pulldown_timer_off";

inline Event report(const std::string& text) { return {Kind::variable, "pelmark.report", text}; }
inline Event item(const std::string& name) { return {Kind::item, "pelmark." + name, ""}; }
// Takes the full name, unlike item(): callers write the "pelmark." prefix themselves.
inline Event variable(const std::string& name, const std::string& value) { return {Kind::variable, name, value}; }

// The defaults ask for no change to a 23.976 stream; a test sets only what it is about. The rate
// is text because the library is given it as text.
struct Settings {
    std::string input, output, rate = "23.976";
    int remove = 0, field_order = 0, timecode = 0, progressive_sequence = 0, progressive_frame = 0;
    int drop = 0, aspect = 0, pulldown = 0;
};

// Owns one loaded copy of the library. A job takes configure, then start, then a wait for the
// timer item, which run does in one go.
class Editor {
public:
    Editor() {
        // A constructor cannot use gtest's fatal assertions, so a failed load is thrown and ends
        // the test with the loader's message.
        std::string error;
        plugin_ = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "/libpelmark32.so", error);
        if (!plugin_) throw std::runtime_error(error);
    }
    // Not to be called after unload(), which leaves the pointer empty.
    hostemu::Plugin& plugin() { return *plugin_; }
    void unload() { plugin_.reset(); }

    void configure(const Settings& s) {
        plugin_->call("SETPULLDOWN", {s.input, s.output, s.rate, s.remove, s.field_order, s.timecode,
                                      s.progressive_sequence, s.progressive_frame});
    }
    // Sends just these three values; the paths, rate and other options are those of the last
    // configure, which must therefore come first.
    int32_t start(const Settings& s) { return plugin_->call("DOPULLDOWN", {s.drop, s.aspect, s.pulldown}); }

    // Configures and runs a job to its "pulldown_timer_off"; the events it caused.
    std::vector<Event> run(const Settings& s) {
        // The host is one object for the whole process and still holds the events of earlier
        // tests. Counting before the job starts keeps an old timer item from ending the wait.
        const size_t from = hostemu::Host::instance().event_count();
        configure(s);
        EXPECT_EQ(start(s), 1);
        // A timeout is a non-fatal failure: the events gathered so far are still returned, for the
        // caller to compare.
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

inline std::string out_path(const std::string& name) { return streams::temp_dir() + "/" + name; }

using support::file_size;

// A finished job's events; the notes a job may send before its finish report (each a "Note: " text
// and its "pulldown_call") are left out.
inline void expect_finished(const std::vector<Event>& all, const std::string& input) {
    std::vector<Event> events;
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].name == "pelmark.report" && all[i].value.rfind("Note: ", 0) == 0) {
            ++i;  // and its item
            continue;
        }
        events.push_back(all[i]);
    }
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(events[0], variable("pelmark.pm_fsize", std::to_string(file_size(input))));
    EXPECT_EQ(events[1], report("Start process..."));
    EXPECT_EQ(events[2], item("pulldown_call"));
    EXPECT_EQ(events[3].name, "pelmark.report");
    EXPECT_TRUE(std::regex_match(events[3].value, std::regex("Process finished after  [0-9]+ min\\. [0-9]+ sec\\.")))
        << events[3].value;
    EXPECT_EQ(events[4], item("pulldown_call"));
    EXPECT_EQ(events[5], item("pulldown_timer_off"));
}

// Offsets of the bytes just after each 00 00 01 prefix.
inline std::vector<size_t> prefix_ends(const std::vector<uint8_t>& b) {
    std::vector<size_t> ends;
    // Starts at 2 to look back two bytes: {00, 00, 01, B3} gives {3}. A prefix that closes the
    // data gives b.size(), so callers check before they index.
    for (size_t i = 2; i < b.size(); ++i)
        if (b[i] == 1 && b[i - 1] == 0 && b[i - 2] == 0) ends.push_back(i + 1);
    return ends;
}

inline size_t count_codes(const std::vector<uint8_t>& b, uint8_t value) {
    size_t n = 0;
    for (size_t end : prefix_ends(b))
        if (end < b.size() && b[end] == value) ++n;
    return n;
}

inline int ffprobe_frames(const std::string& path) {
    // stoi throws when ffprobe prints no number, which fails the test rather than counting zero
    // pictures.
    return std::stoi(streams::output_of("ffprobe -v error -count_frames -show_entries stream=nb_read_frames "
                                        "-of csv=p=0 '" + path + "'"));
}

// The first 20 KB of the film stream: one block, so the only write is the closing one.
inline std::string small_stream() {
    const std::string path = out_path("small.m2v");
    auto bytes = streams::read_file(streams::film_23976());
    bytes.resize(20000);
    streams::write_file(path, bytes);
    return path;
}

}  // namespace host_editor
