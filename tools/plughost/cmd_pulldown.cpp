// pulldown [IN [OUT]] [options]: one job of the pull-down editor, driven as a host script would drive
// it: SETPULLDOWN, DOPULLDOWN, then status texts as they arrive, progress polled with GETPULLDOWNPOS,
// CANCELPULLDOWN on Ctrl-C, and the results once "pulldown_timer_off" has come.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "file_problems.h"
#include "first_headers.h"
#include "hostemu.h"
#include "job_checks.h"
#include "json.h"
#include "stream_reader.h"

#ifdef _WIN32
#include <io.h>
#define PLUGHOST_ISATTY(f) _isatty(_fileno(f))
#define PLUGHOST_WRITE_ERR(s, n) _write(2, s, n)
#else
#include <unistd.h>
#define PLUGHOST_ISATTY(f) isatty(fileno(f))
#define PLUGHOST_WRITE_ERR(s, n) (void)!write(2, s, n)
#endif

namespace plughost {
namespace {

constexpr const char* default_output = "pulldown.m2v";
constexpr const char* start_text = "Start process...";
constexpr const char* finish_prefix = "Process finished after ";
constexpr const char* cancel_text = "Process canceled by user...";

void usage(FILE* out) {
    std::fputs(
        "usage: plughost pulldown [IN [OUT]] [options]\n"
        "  Copies the MPEG-2 video elementary stream IN to OUT (default pulldown.m2v), rewriting\n"
        "  header bits on the way. Without IN: the bundled sample to pulldown.m2v, and without any\n"
        "  option either, the main job: --pulldown --frame-rate 29.97 --timecodes\n"
        "  --progressive-sequence clear (soft 3:2 pull-down of a 23.976 progressive stream).\n"
        "options (SETPULLDOWN):\n"
        "  --frame-rate R                 23.976, 25 or 29.97, written into every sequence header\n"
        "                                 (default: the rate of IN's first sequence header)\n"
        "  --remove-pulldown              clear repeat_first_field in every picture\n"
        "  --field-order top|bottom       force top_field_first to 1 or 0\n"
        "  --timecodes                    regenerate the time code of every group of pictures\n"
        "  --progressive-sequence set|clear\n"
        "  --progressive-frame set|clear  also sets chroma_420_type\n"
        "options (DOPULLDOWN):\n"
        "  --pulldown                     add 3:2 pull-down flags (four pictures shown as ten fields)\n"
        "  --drop-frame                   set drop_frame_flag in regenerated time codes\n"
        "  --aspect 1|2|3|4               aspect_ratio_information: 1:1, 4:3, 16:9 or 2.21:1\n"
        "                                 (the ratio itself is accepted too)\n"
        "options (this tool):\n"
        "  --force                        run a job that the checks before it refuse\n"
        "  --json                         print the outcome as one JSON object on standard output\n"
        "  --dry-run                      run the whole job without writing a file and say what it would\n"
        "                                 change: per rewritten field, the headers that change and stay,\n"
        "                                 and the first pictures' flags before and after\n"
        "Before the job the first megabyte of IN is read: a job that would make a stream decoders reject,\n"
        "or that cannot do what it asks (pull-down on MPEG-1, interlaced or 25 fps pictures, a target rate\n"
        "other than 29.97, progressive_sequence left set; time codes on MPEG-1; a file that is no MPEG\n"
        "video stream), is refused with the fix, touching no file.\n"
        "Ctrl-C asks the job to stop (it stops at its next sequence header); a second Ctrl-C quits.\n"
        "Exit status: 0 finished, 1 the job reported an error, 2 bad usage or a refused job, 130 cancelled.\n",
        out);
}

struct Options {
    std::string input, output;
    std::string frame_rate;  // empty: the stream's own
    int32_t remove_pulldown = 0;
    int32_t field_order = 0;           // 1 top first, 2 bottom first
    int32_t timecodes = 0;
    int32_t progressive_sequence = 0;  // 1 set, 2 clear, anything else leaves it
    int32_t progressive_frame = 0;     // 1 set, 2 clear
    int32_t drop_frame = 0;            // 2 sets the flag
    int32_t aspect = 0;
    int32_t pulldown = 0;
    bool help = false;
    bool force = false;
    bool json = false;
    bool dry_run = false;
};

bool is_known_rate(const std::string& text) {
    char* end = nullptr;
    double r = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && (r == 23.976 || r == 25 || r == 29.97);
}

std::optional<int32_t> pick(const std::string& value, const std::vector<std::pair<const char*, int32_t>>& names) {
    for (const auto& [name, code] : names)
        if (value == name) return code;
    return std::nullopt;
}

// Empty on success, else the complaint.
std::string parse(const Args& args, Options& o) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string word = args[i], value;
        bool has_value = false;
        if (word.rfind("--", 0) == 0) {
            if (size_t eq = word.find('='); eq != std::string::npos) {
                value = word.substr(eq + 1);
                word = word.substr(0, eq);
                has_value = true;
            }
        } else {
            positional.push_back(word);
            continue;
        }
        auto take = [&](std::string& out) {
            if (!has_value) {
                if (i + 1 >= args.size()) return false;
                value = args[++i];
            }
            out = value;
            return true;
        };
        auto flag = [&](int32_t& field, int32_t set_to) {
            if (has_value) return false;
            field = set_to;
            return true;
        };
        std::string v;
        if (word == "--help" || word == "-h") {
            o.help = true;
        } else if (word == "--force" || word == "--json" || word == "--dry-run") {
            if (has_value) return word + " takes no value";
            (word == "--force" ? o.force : word == "--json" ? o.json : o.dry_run) = true;
        } else if (word == "--frame-rate") {
            if (!take(v)) return "--frame-rate needs a value";
            if (!is_known_rate(v)) return "--frame-rate must be 23.976, 25 or 29.97, not '" + v + "'";
            o.frame_rate = v;
        } else if (word == "--remove-pulldown") {
            if (!flag(o.remove_pulldown, 1)) return word + " takes no value";
        } else if (word == "--pulldown") {
            if (!flag(o.pulldown, 1)) return word + " takes no value";
        } else if (word == "--timecodes") {
            if (!flag(o.timecodes, 1)) return word + " takes no value";
        } else if (word == "--drop-frame") {
            if (!flag(o.drop_frame, 2)) return word + " takes no value";
        } else if (word == "--field-order") {
            if (!take(v)) return "--field-order needs top or bottom";
            auto code = pick(v, {{"top", 1}, {"bottom", 2}});
            if (!code) return "--field-order must be top or bottom, not '" + v + "'";
            o.field_order = *code;
        } else if (word == "--progressive-sequence" || word == "--progressive-frame") {
            if (!take(v)) return word + " needs set or clear";
            auto code = pick(v, {{"set", 1}, {"clear", 2}});
            if (!code) return word + " must be set or clear, not '" + v + "'";
            (word == "--progressive-sequence" ? o.progressive_sequence : o.progressive_frame) = *code;
        } else if (word == "--aspect") {
            if (!take(v)) return "--aspect needs 1, 2, 3 or 4";
            auto code = pick(v, {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"1:1", 1}, {"4:3", 2}, {"16:9", 3},
                                 {"2.21:1", 4}});
            if (!code) return "--aspect must be 1, 2, 3 or 4 (1:1, 4:3, 16:9, 2.21:1), not '" + v + "'";
            o.aspect = *code;
        } else {
            return "unknown option '" + word + "'";
        }
    }
    if (positional.size() > 2) return "too many paths: '" + positional[2] + "'";
    if (!positional.empty()) o.input = positional[0];
    o.output = positional.size() > 1 ? positional[1] : default_output;
    return "";
}

// What the host has seen, handed from the worker's thread to ours.
struct Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<hostemu::Event> events;
};

std::atomic<int> interrupts{0};

extern "C" void on_interrupt(int) {
    if (interrupts.fetch_add(1) >= 1) {
        const char text[] = "\nplughost: interrupted\n";
        PLUGHOST_WRITE_ERR(text, sizeof text - 1);
        std::_Exit(130);
    }
#ifdef _WIN32
    std::signal(SIGINT, on_interrupt);  // the handler is reset on each signal there
#endif
}

class ProgressBar {
public:
    explicit ProgressBar(bool shown) : shown_(shown) {}
    void draw(uint64_t pos, uint64_t size, const std::string& frames, const std::string& gops) {
        if (!shown_) return;
        constexpr int width = 30;
        double part = size ? static_cast<double>(pos) / static_cast<double>(size) : 0.0;
        if (part > 1) part = 1;
        int filled = static_cast<int>(part * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        char line[160];
        std::snprintf(line, sizeof line, "\r[%s] %3d%%  %.1f / %.1f MB  %s pictures  %s GOPs", bar.c_str(),
                      static_cast<int>(part * 100), static_cast<double>(pos) / 1e6,
                      static_cast<double>(size) / 1e6, frames.c_str(), gops.c_str());
        std::string text = line;
        if (text.size() < last_) text.append(last_ - text.size(), ' ');
        last_ = text.size();
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    }
    // Ends the bar's line where it stands, so that the next text has a line of its own.
    void break_line() {
        if (!shown_ || !last_) return;
        std::fputs("\n", stderr);
        std::fflush(stderr);
        last_ = 0;
    }
    void clear() {
        if (!shown_ || !last_) return;
        std::fprintf(stderr, "\r%s\r", std::string(last_, ' ').c_str());
        std::fflush(stderr);
        last_ = 0;
    }

private:
    bool shown_;
    size_t last_ = 0;
};

uint64_t to_u64(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 10); }

// "48.000000" reads better as "48".
std::string whole(const std::string& fixed) {
    char* end = nullptr;
    double v = std::strtod(fixed.c_str(), &end);
    if (end == fixed.c_str() || v != static_cast<double>(static_cast<long long>(v))) return fixed;
    return std::to_string(static_cast<long long>(v));
}

enum class Outcome { running, finished, cancelled, failed };

const char* outcome_name(Outcome o) {
    switch (o) {
        case Outcome::finished: return "finished";
        case Outcome::cancelled: return "cancelled";
        case Outcome::failed: return "failed";
        case Outcome::running: break;
    }
    return "ended without a final status text";
}

// The editor's input errors and output errors, to name the file and the system's reason beside them.
bool is_input_error(const std::string& report) {
    return report == "Unable to open file for reading." || report == "Unable to read from file." ||
           report == "Unable to get file position." || report == "Unable to reset file position.";
}
bool is_output_error(const std::string& report) {
    return report == "Unable to open file for writing." || report == "Unable to write to file.";
}

std::string in_quotes(const std::string& path) { return "'" + path + "'"; }

// Messages of this tool, on standard error, each also kept for --json.
struct Notes {
    std::vector<std::string> lines;
    void say(const std::string& line) {
        lines.push_back(line);
        std::fprintf(stderr, "plughost pulldown: %s\n", line.c_str());
    }
};

void json_refusals(Json& j, const std::vector<Refusal>& refusals) {
    j.begin_array("refusals");
    for (const auto& r : refusals)
        j.begin_object().field("reason", r.reason).field("problem", r.problem).field("fix", r.fix).end();
    j.end();
}

void print_json(const Json& j) {
    std::printf("%s\n", j.text().c_str());
    std::fflush(stdout);
}

// A usage error, as a JSON object too when --json is among the words.
int usage_error(const Args& args, const std::string& complaint) {
    std::fprintf(stderr, "plughost pulldown: %s (see plughost pulldown --help)\n", complaint.c_str());
    for (const auto& w : args)
        if (w == "--json") {
            Json j;
            j.begin_object().field("outcome", "usage").field("exit_status", 2).field("error", complaint).end();
            print_json(j);
        }
    return 2;
}

// What a dry run saw: per rewritten field the headers that change and stay, and the first pictures.
class DryRunReport : public StreamObserver {
public:
    static constexpr uint64_t pictures_shown = 8;
    struct Tally {
        std::string field;
        uint64_t changed = 0, kept = 0;
    };
    void sequence(const SequenceValues& s) override { order_.sequence(s); }
    void group(const GroupValues& g) override { order_.group(g); }
    void picture(const PictureValues& stream, const PictureValues& written) override {
        order_.picture(stream, written);
        take();
    }
    void field(const char* name, uint32_t stream, uint32_t written) override {
        Tally* t = nullptr;
        for (auto& each : tallies_)
            if (each.field == name) t = &each;
        if (!t) t = &tallies_.emplace_back(Tally{name});
        (stream == written ? t->kept : t->changed) += 1;
    }
    void end() {
        order_.end();
        take();
    }
    const std::vector<Tally>& tallies() const { return tallies_; }
    const std::vector<DisplayedPicture>& first() const { return first_; }

private:
    void take() {
        for (; !order_.ready.empty(); order_.ready.pop_front())
            if (first_.size() < pictures_shown) first_.push_back(order_.ready.front());
    }
    DisplayOrder order_;
    std::vector<Tally> tallies_;
    std::vector<DisplayedPicture> first_;
};

std::string picture_flags(const PictureValues& p) {
    char text[32];
    std::snprintf(text, sizeof text, "%u %u %u", p.top_field_first, p.repeat_first_field, p.progressive_frame);
    return text;
}

void json_picture_flags(Json& j, const char* key, const PictureValues& p) {
    j.begin_object(key)
        .field("top_field_first", p.top_field_first)
        .field("repeat_first_field", p.repeat_first_field)
        .field("progressive_frame", p.progressive_frame)
        .end();
}

// --dry-run: the editor's whole job with nothing written, then what it would have changed.
int run_dry(const Options& o, const std::vector<Refusal>& refusals) {
    JobArguments job{o.input, o.output, o.frame_rate, o.remove_pulldown, o.field_order, o.timecodes,
                     o.progressive_sequence, o.progressive_frame, o.drop_frame, o.aspect, o.pulldown};
    DryRunReport report;
    std::signal(SIGINT, on_interrupt);
    DryRunResult r = dry_run(job, report, interrupts);
    std::signal(SIGINT, SIG_DFL);
    report.end();
    Outcome outcome = Outcome::running;
    std::string failure;
    for (const auto& text : r.reports) {
        if (!o.json) std::printf("%s\n", text.c_str());
        if (outcome == Outcome::failed) continue;
        if (text == cancel_text) {
            outcome = Outcome::cancelled;
        } else if (text.rfind(finish_prefix, 0) == 0) {
            outcome = Outcome::finished;
        } else if (text != start_text) {
            outcome = Outcome::failed;
            failure = text;
        }
    }
    Notes notes;
    if (is_input_error(failure)) {
        std::string why = read_problem(o.input);
        notes.say("cannot read " + in_quotes(o.input) + (why.empty() ? "" : ": " + why));
    }
    int status = outcome == Outcome::finished ? 0 : outcome == Outcome::cancelled ? 130 : 1;
    if (o.json) {
        Json j;
        j.begin_object().field("input", o.input).field("output", o.output).field("dry_run", true);
        j.field("outcome", outcome_name(outcome)).field("exit_status", status);
        j.begin_array("reports");
        for (const auto& text : r.reports) j.value(text);
        j.end();
        j.begin_object("variables")
            .field("pelmark.pm_fsize", r.fsize)
            .field("pelmark.pm_avarage", r.average)
            .field("pelmark.pm_pos", r.pos)
            .field("pelmark.pm_frames", r.frames)
            .field("pelmark.pm_gops", r.gops)
            .end();
        j.begin_object("fields");
        for (const auto& t : report.tallies())
            j.begin_object(t.field.c_str()).field("headers", t.changed + t.kept).field("changed", t.changed)
                .field("kept", t.kept).end();
        j.end();
        j.begin_array("first_pictures");
        for (const auto& d : report.first()) {
            j.begin_object().field("index", static_cast<uint64_t>(d.index))
                .field("picture_type", std::string(1, picture_type_letter(d.values.picture_coding_type)));
            json_picture_flags(j, "before", d.values);
            json_picture_flags(j, "after", d.written);
            j.end();
        }
        j.end();
        if (!refusals.empty()) json_refusals(j.field("forced", true), refusals);
        j.begin_array("messages");
        for (const auto& n : notes.lines) j.value(n);
        j.end();
        j.end();
        print_json(j);
        return status;
    }
    std::printf("dry run: nothing written (a real job writes %s)\n", o.output.c_str());
    std::printf("%-26s %10s %10s %10s\n", "field", "headers", "change", "stay");
    for (const auto& t : report.tallies())
        std::printf("%-26s %10llu %10llu %10llu\n", t.field.c_str(), static_cast<unsigned long long>(t.changed + t.kept),
                    static_cast<unsigned long long>(t.changed), static_cast<unsigned long long>(t.kept));
    if (!report.first().empty()) {
        std::puts("first pictures in display order: top_field_first repeat_first_field progressive_frame");
        std::puts(" picture  type  before  ->  after");
        for (const auto& d : report.first())
            std::printf("%8llu  %4c  %s  ->  %s\n", static_cast<unsigned long long>(d.index),
                        picture_type_letter(d.values.picture_coding_type), picture_flags(d.values).c_str(),
                        picture_flags(d.written).c_str());
    }
    if (outcome == Outcome::finished || outcome == Outcome::cancelled) {
        std::printf("input size        %s bytes\n", r.fsize.c_str());
        if (outcome == Outcome::finished) std::printf("average bit rate  %s bit/s\n", r.average.c_str());
        std::printf("pictures          %s\n", whole(r.frames).c_str());
        std::printf("GOPs              %s\n", r.gops.c_str());
    }
    std::fflush(stdout);
    return status;
}

}  // namespace

int cmd_pulldown(const Args& args) {
    Options o;
    if (std::string complaint = parse(args, o); !complaint.empty()) return usage_error(args, complaint);
    if (o.help) {
        usage(stdout);
        return 0;
    }
    if (o.input.empty()) {
        o.input = sample_path();
        if (args.empty()) {
            o.pulldown = 1;
            o.frame_rate = "29.97";
            o.timecodes = 1;
            // Fields repeated within a progressive sequence would repeat whole frames instead.
            o.progressive_sequence = 2;
        }
        if (!o.json) std::printf("%s -> %s\n", o.input.c_str(), o.output.c_str());
    }

    // The first headers, read before anything is touched.
    Notes notes;
    std::optional<StreamStart> start;
    std::error_code ignored;
    bool rate_given = !o.frame_rate.empty();
    if (std::filesystem::exists(o.input, ignored) && !std::filesystem::is_regular_file(o.input, ignored)) {
        // Reading ahead would take the stream's start away from the job.
        if (!rate_given) return usage_error(args, in_quotes(o.input) + " is not a regular file; give --frame-rate");
        notes.say(in_quotes(o.input) + " is not a regular file: its headers are not checked before the job");
    } else if (std::ifstream probe(o.input, std::ios::binary); probe) {
        start = read_stream_start(o.input);
    }
    if (!rate_given) {
        if (start && start->sequence) {
            uint32_t code = start->frame_rate_code;
            if (code != 1 && code != 3 && code != 4)
                return usage_error(args, in_quotes(o.input) + " runs at " +
                                             (frame_rate_text(code).empty() ? "a reserved frame rate"
                                                                            : frame_rate_text(code)) +
                                             ", which the editor does not write; give --frame-rate");
            o.frame_rate = frame_rate_text(code);
        } else {
            o.frame_rate = "29.97";  // the editor itself reports the file it cannot open or read
        }
    }
    JobAsked asked{o.input, o.pulldown == 1, o.remove_pulldown == 1, o.timecodes == 1, o.progressive_sequence,
                   o.frame_rate, rate_given};
    std::vector<Refusal> refusals = check_job(asked, start ? &*start : nullptr);
    for (const auto& r : refusals)
        std::fprintf(stderr, "plughost pulldown: %s\n  fix: %s\n", r.problem.c_str(), r.fix.c_str());
    if (!refusals.empty() && !o.force) {
        std::fputs("plughost pulldown: the job was not started and no file was touched (--force runs it anyway)\n",
                   stderr);
        if (o.json) {
            Json j;
            j.begin_object().field("input", o.input).field("output", o.output).field("outcome", "refused");
            j.field("exit_status", 2);
            json_refusals(j, refusals);
            j.end();
            print_json(j);
        }
        return 2;
    }
    if (!refusals.empty()) std::fputs("plughost pulldown: going ahead as --force asks\n", stderr);
    if (o.dry_run) return run_dry(o, refusals);

    std::string error;
    auto plugin = hostemu::Plugin::load(library_path("pelmark32"), error);
    if (!plugin) {
        std::fprintf(stderr, "plughost: %s\n", error.c_str());
        return 2;
    }
    for (const char* name : {"SETPULLDOWN", "DOPULLDOWN", "CANCELPULLDOWN", "GETPULLDOWNPOS"})
        if (!plugin->function(name)) {
            std::fprintf(stderr, "plughost: pelmark32 exports no %s\n", name);
            return 2;
        }

    auto& host = hostemu::Host::instance();
    auto inbox = std::make_shared<Inbox>();
    host.set_listener([inbox](const hostemu::Event& e) {
        // Only what the worker tells; the variables of our own polls would wake the loop at once.
        if (e.kind == hostemu::Event::Kind::variable && e.name != "pelmark.report") return;
        {
            std::lock_guard<std::mutex> lock(inbox->mutex);
            inbox->events.push_back(e);
        }
        inbox->changed.notify_all();
    });
    std::signal(SIGINT, on_interrupt);

    ProgressBar bar(PLUGHOST_ISATTY(stderr));
    Outcome outcome = Outcome::running;
    std::vector<std::string> reports;
    std::string failure;  // the editor's error text
    bool timer_off = false, cancel_sent = false;
    auto handle = [&](const hostemu::Event& e) {
        using Kind = hostemu::Event::Kind;
        if (e.kind == Kind::item && e.name == "pelmark.pulldown_timer_off") timer_off = true;
        if (e.kind != Kind::variable || e.name != "pelmark.report") return;
        reports.push_back(e.value);
        bar.clear();
        if (!o.json) {
            std::printf("%s\n", e.value.c_str());
            std::fflush(stdout);
        }
        if (outcome == Outcome::failed) return;  // an error stays the outcome
        if (e.value == cancel_text) {
            outcome = Outcome::cancelled;
        } else if (e.value.rfind(finish_prefix, 0) == 0) {
            outcome = Outcome::finished;
        } else if (e.value != start_text) {
            outcome = Outcome::failed;
            failure = e.value;
        }
    };
    auto drain = [&](std::chrono::milliseconds wait) {
        std::deque<hostemu::Event> got;
        {
            std::unique_lock<std::mutex> lock(inbox->mutex);
            inbox->changed.wait_for(lock, wait, [&] { return !inbox->events.empty(); });
            got.swap(inbox->events);
        }
        for (const auto& e : got) handle(e);
    };

    const FileState output_before = file_state(o.output);
    plugin->call("SETPULLDOWN", {o.input, o.output, o.frame_rate, o.remove_pulldown, o.field_order, o.timecodes,
                                 o.progressive_sequence, o.progressive_frame});
    if (plugin->call("DOPULLDOWN", {o.drop_frame, o.aspect, o.pulldown}) == 0) {
        drain(std::chrono::milliseconds(0));
        std::fputs("plughost pulldown: the editor could not start its job (DOPULLDOWN returned 0)\n", stderr);
        host.set_listener(nullptr);
        return 1;
    }

    while (!timer_off) {
        drain(std::chrono::milliseconds(200));
        if (timer_off) break;
        if (interrupts.load() > 0 && !cancel_sent) {
            plugin->call("CANCELPULLDOWN");
            cancel_sent = true;
            bar.break_line();
            std::fputs("plughost pulldown: cancelling at the next sequence header (Ctrl-C again to quit)\n",
                       stderr);
        }
        plugin->call("GETPULLDOWNPOS", {1});
        bar.draw(to_u64(host.variable("pelmark.pm_pos")), to_u64(host.variable("pelmark.pm_fsize")),
                 whole(host.variable("pelmark.pm_frames")), host.variable("pelmark.pm_gops"));
    }
    // A cancellation is reported after the timer goes off.
    for (int i = 0; i < 50 && cancel_sent && outcome == Outcome::running; ++i) drain(std::chrono::milliseconds(200));
    bar.clear();

    plugin->call("GETPULLDOWNPOS", {1});
    plugin->call("GETPULLDOWNPOS", {0});
    const std::string size = host.variable("pelmark.pm_fsize"), average = host.variable("pelmark.pm_avarage"),
                      frames = host.variable("pelmark.pm_frames"), gops = host.variable("pelmark.pm_gops"),
                      position = host.variable("pelmark.pm_pos");
    plugin.reset();  // the unload waits for the worker to end
    drain(std::chrono::milliseconds(0));
    host.set_listener(nullptr);
    std::signal(SIGINT, SIG_DFL);

    // The file and the system's reason beside the editor's own text, and what the output holds.
    if (is_input_error(failure)) {
        std::string why = read_problem(o.input);
        notes.say("cannot read " + in_quotes(o.input) + (why.empty() ? "" : ": " + why));
    } else if (is_output_error(failure)) {
        std::string why = write_problem(o.output);
        notes.say("cannot write " + in_quotes(o.output) + (why.empty() ? "" : ": " + why));
    }
    const FileState output_after = file_state(o.output);
    if (outcome != Outcome::finished) notes.say(what_is_left(o.output, output_before, output_after));

    if (!o.json && (outcome == Outcome::finished || outcome == Outcome::cancelled)) {
        std::printf("input size        %s bytes\n", size.c_str());
        if (outcome == Outcome::finished) std::printf("average bit rate  %s bit/s\n", average.c_str());
        std::printf("pictures          %s\n", whole(frames).c_str());
        std::printf("GOPs              %s\n", gops.c_str());
        std::printf("output            %s\n", o.output.c_str());
    }
    int status = outcome == Outcome::finished ? 0 : outcome == Outcome::cancelled ? 130 : 1;
    if (outcome == Outcome::running)
        std::fputs("plughost pulldown: the job ended without a final status text\n", stderr);
    if (o.json) {
        Json j;
        j.begin_object().field("input", o.input).field("output", o.output).field("outcome", outcome_name(outcome));
        j.field("exit_status", status);
        j.begin_array("reports");
        for (const auto& r : reports) j.value(r);
        j.end();
        j.begin_object("variables")
            .field("pelmark.pm_fsize", size)
            .field("pelmark.pm_avarage", average)
            .field("pelmark.pm_pos", position)
            .field("pelmark.pm_frames", frames)
            .field("pelmark.pm_gops", gops)
            .end();
        j.begin_object("settings")
            .field("frame_rate", o.frame_rate)
            .field("remove_pulldown", o.remove_pulldown == 1)
            .field("field_order", o.field_order == 1 ? "top" : o.field_order == 2 ? "bottom" : "as it is")
            .field("timecodes", o.timecodes == 1)
            .field("progressive_sequence", o.progressive_sequence == 1 ? "set" : o.progressive_sequence == 2 ? "clear" : "as it is")
            .field("progressive_frame", o.progressive_frame == 1 ? "set" : o.progressive_frame == 2 ? "clear" : "as it is")
            .field("pulldown", o.pulldown == 1)
            .field("drop_frame", o.drop_frame == 2)
            .field("aspect_ratio_information", o.aspect)
            .end();
        if (!refusals.empty()) json_refusals(j.field("forced", true), refusals);
        j.field("output_exists", output_after.exists).field("output_bytes", output_after.size);
        j.field("output_changed", !(output_before == output_after));
        j.begin_array("messages");
        for (const auto& n : notes.lines) j.value(n);
        j.end();
        j.end();
        print_json(j);
    }
    std::fflush(stdout);
    return status;
}

}  // namespace plughost
