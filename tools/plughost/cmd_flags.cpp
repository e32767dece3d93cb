// flags FILE [--limit N] [--json]: the header values that decide how a stream displays, picture by
// picture in display order, then a summary of the whole stream.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands.h"
#include "file_problems.h"
#include "first_headers.h"
#include "flags_ranges.h"
#include "container_job.h"
#include "piped_input.h"
#include "json.h"
#include "options.h"
#include "platform/file.h"
#include "pulldown/status.h"
#include "stream_reader.h"

namespace plughost {
namespace {

// The stream is a parameter because the same text serves two cases: read_words sends it to stdout
// for --help, with status 0, and to stderr when no file is named, with status 2.
void usage(FILE* out) {
    const char* head =
        "usage: plughost flags FILE [--limit N] [--stream N] [--program N] [--pid PID] [--json]\n"
        "  One line per picture in display order: temporal_reference, picture type, picture_structure,\n"
        "  top_field_first, repeat_first_field, progressive_frame and the fields it displays; the sequence\n"
        "  values and each group's time code where they appear; then the pictures, displayed fields,\n"
        "  playing time and cadence of the whole stream, the share of film pictures (progressive, in a\n"
        "  pull-down or 2:2 run) and video, the repeated fields and where the cadence breaks (by display time);\n"
        "  then the ranges of each kind (film and its cadence, interlaced video, progressive without repeats)\n"
        "  by pictures, display time and time codes, and which of them the main job and a removal of pull-down\n"
        "  change and keep.\n"
        "  Read with the editor's own header reading; the file is not changed. In a program or\n"
        "  transport stream (.vob, .mpg, .ts, .m2ts): its video.\n";
    const char* tail = "Exit status: 0 read to the end, 1 the stream could not be read, 2 bad usage.\n";
    std::fputs(help_text(flags_command, head, 14, tail).c_str(), out);
}

// Prints each picture as it becomes ready, and keeps the summary.
class Report : public StreamObserver {
public:
    Report(bool json, uint64_t limit) : json_(json), limit_(limit) {}
    // The sequence values go to order_, so that they come out again with the picture they belong
    // to in display order. first_ keeps the first set in stream order and is not overwritten;
    // cmd_flags takes an empty first_ after a finished read to mean that there was no video stream
    // to list.
    void sequence(const SequenceValues& s) override {
        order_.sequence(s);
        if (!first_) first_ = s;
    }
    void group(const GroupValues& g) override { order_.group(g); }
    // Pictures arrive in stream order, and one arrival can make none or several ready for display,
    // so the queue is emptied after each one. The second set of values is not needed here.
    void picture(const PictureValues& p, const PictureValues&) override {
        order_.picture(p);
        drain();
    }
    // The order of these calls matters. order_.end() releases the pictures still held back,
    // drain() passes them to cadence_ and sequences_, and only then may sequences_ close its last
    // range, which take_sequences() moves to ranges_. With sequences_.end() first, the last
    // pictures would come after their range had been closed. Call it once, after the read and
    // before the summary.
    void end() {
        order_.end();
        drain();
        sequences_.end();
        take_sequences();
    }
    const Cadence& cadence() const { return cadence_; }
    // Not const, because cmd_flags calls decide() on the ranges once the stream has been read.
    KindRanges& ranges() { return ranges_; }
    const std::optional<SequenceValues>& first_sequence() const { return first_; }
    // Shared with cmd_flags, which opens the object and its "pictures" array, and with
    // print_summary, which closes them. Whoever writes here must leave the nesting as the next one
    // expects it.
    Json& json() { return j_; }

private:
    void drain() {
        while (!order_.ready.empty()) {
            DisplayedPicture d = std::move(order_.ready.front());
            order_.ready.pop_front();
            // Updated when a picture is shown, not when its header is read: a new sequence header
            // can arrive while pictures of the old sequence still wait in order_, and those must
            // be counted with the old values.
            if (d.sequence) shown_sequence_ = *d.sequence;
            cadence_.add(d, shown_sequence_);
            sequences_.add(d);
            // The limit cuts the listing, not the counting: with --limit 3 the pictures with index
            // 0, 1 and 2 are printed, while cadence_ and sequences_ above still get the rest, so
            // the summary covers the whole stream.
            if (d.index < limit_) json_ ? write_json(d) : write_text(d);
        }
        take_sequences();
        // The text built so far is printed and taken out of j_ while the "pictures" array stays
        // open in it, so memory does not grow with the length of the listing.
        if (json_) std::fputs(j_.take().c_str(), stdout);
    }
    // Moves finished ranges on to ranges_. The front element is moved from first and popped in the
    // loop's step, so an emptied element does not stay in the queue. Both drain() and end() need
    // this, since a range can be finished by a picture or by the end of the stream.
    void take_sequences() {
        for (; !sequences_.ready.empty(); sequences_.ready.pop_front()) ranges_.add(std::move(sequences_.ready.front()));
    }
    void write_text(const DisplayedPicture& d) {
        if (d.sequence) {
            const SequenceValues& s = *d.sequence;
            // A frame rate code without a text is shown as "reserved". The aspect code needs the
            // mpeg2 flag beside it, because the same number means a pixel shape in MPEG-1 and a
            // display ratio in MPEG-2.
            std::printf("sequence %ux%u  frame_rate_code %u (%s)  aspect_ratio_information %u (%s)  %s\n",
                        s.horizontal_size_value, s.vertical_size_value, s.frame_rate_code,
                        rate_text(s.frame_rate_code).empty() ? "reserved" : rate_text(s.frame_rate_code).c_str(),
                        s.aspect_ratio_information, aspect_text(s.aspect_ratio_information, s.mpeg2),
                        s.mpeg2 ? (s.progressive_sequence ? "progressive_sequence 1" : "progressive_sequence 0")
                                : "MPEG-1");
        }
        if (d.group)
            std::printf("group time_code %s  closed_gop %u  broken_link %u\n", time_code_text(d.group->time_code).c_str(),
                        d.group->closed_gop, d.group->broken_link);
        // The column titles wait for the first printed picture, so they come after its sequence
        // and group lines, and --limit 0 prints no titles at all.
        if (!header_done_) {
            std::puts(" picture  temporal_reference  type  picture_structure  top_field_first  repeat_first_field"
                      "  progressive_frame  fields");
            header_done_ = true;
        }
        const PictureValues& p = d.values;
        // The field widths equal the lengths of the column titles above, 18 for temporal_reference
        // and 17 for picture_structure, for example. Change a title and its width together.
        std::printf("%8llu  %18u  %4c  %17s  %15u  %18u  %17u  %6u\n", static_cast<unsigned long long>(d.index),
                    p.temporal_reference, picture_type_letter(p.picture_coding_type),
                    picture_structure_name(p.picture_structure), p.top_field_first, p.repeat_first_field,
                    p.progressive_frame, d.fields);
    }
    // Writes one element of the open "pictures" array. The object begun here is closed by the last
    // end() of the method; "sequence" and "group_of_pictures" are present just on the pictures
    // that bring such values, so a reader of the JSON must treat both keys as optional.
    void write_json(const DisplayedPicture& d) {
        const PictureValues& p = d.values;
        j_.begin_object().field("index", static_cast<uint64_t>(d.index));
        if (d.sequence) {
            const SequenceValues& s = *d.sequence;
            j_.begin_object("sequence")
                .field("horizontal_size_value", s.horizontal_size_value)
                .field("vertical_size_value", s.vertical_size_value)
                .field("aspect_ratio_information", s.aspect_ratio_information)
                .field("frame_rate_code", s.frame_rate_code)
                .field("mpeg2", s.mpeg2)
                .field("progressive_sequence", s.progressive_sequence)
                .end();
        }
        if (d.group)
            j_.begin_object("group_of_pictures")
                .field("time_code", time_code_text(d.group->time_code))
                .field("closed_gop", d.group->closed_gop)
                .field("broken_link", d.group->broken_link)
                .end();
        j_.field("temporal_reference", p.temporal_reference)
            .field("picture_coding_type", p.picture_coding_type)
            .field("picture_type", std::string(1, picture_type_letter(p.picture_coding_type)))
            .field("picture_structure", p.picture_structure);
        json_display_flags(j_, p).field("fields_displayed", d.fields).end();
    }

    bool json_;
    uint64_t limit_;
    bool header_done_ = false;
    // Pictures go from order_ to cadence_ and sequences_, and finished ranges from sequences_ to
    // ranges_.
    DisplayOrder order_;
    Cadence cadence_;
    SequenceRanges sequences_;
    KindRanges ranges_;
    // The values in force for the picture being shown; zeros until a displayed picture brings a
    // sequence.
    SequenceValues shown_sequence_{};
    std::optional<SequenceValues> first_;
    Json j_;
};

// "at 2.002 s (picture 48, time code 00:00:02:00), ...": by display time, which runs on where
// joined streams start their time codes again; the time code where the stream has them.
std::string break_places(const Cadence& c) {
    std::string text = std::to_string(c.break_count()) + (c.break_count() == 1 ? " break" : " breaks");
    // The first place is introduced by ", at " and the later ones by ", ", which gives "2 breaks,
    // at 2.002 s (...), 5.005 s (...)".
    const char* sep = ", at ";
    for (const CadenceBreak& b : c.break_places()) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.3f s", b.seconds);
        text += sep;
        sep = ", ";
        text += std::string(seconds) + " (picture " + std::to_string(b.index) +
                (b.time_code ? ", time code " + time_code_text(*b.time_code) : std::string()) + ")";
    }
    // The list of places can be shorter than the count; the dots tell the reader that more breaks
    // were counted than are listed.
    if (c.break_count() > c.break_places().size()) text += ", ...";
    return text;
}

// What flags is asked: the file and the options.
struct FlagsAsked {
    std::string file;
    bool json = false;
    // The largest value stands for no limit, as the listing tests index < limit.
    uint64_t limit = UINT64_MAX;
    container::VideoChoice video;  // --stream, --program, --pid
};

// The words read into asked; -1 to go on, else the exit status (help, or a usage error).
int read_words(const Args& args, FlagsAsked& asked) {
    const Parsed p = parse_options({.command = flags_command, .help_ends = true, .max_words = 1}, args);
    using Kind = ParseError::Kind;
    // Tested before the general check below, which would report a bad value as an unknown option
    // and lose the parser's own complaint.
    if (p.error.kind == Kind::bad_value) {
        std::fprintf(stderr, "plughost flags: %s\n", p.error.complaint.c_str());
        return 2;
    }
    if (!p.ok()) {
        std::fprintf(stderr, "plughost flags: unknown option '%s' (see plughost flags --help)\n",
                     p.error.word.c_str());
        return 2;
    }
    if (p.help) {
        usage(stdout);
        return 0;
    }
    // An empty string as the file name counts as no file.
    if (p.words.empty() || p.words[0].empty()) {
        usage(stderr);
        return 2;
    }
    asked.file = p.words[0];
    asked.json = p.find("--json") != nullptr;
    if (const Given* limit = p.find("--limit")) asked.limit = std::strtoull(limit->value.c_str(), nullptr, 10);
    if (const Given* g = p.find("--stream")) asked.video.stream = static_cast<int>(std::strtol(g->value.c_str(), nullptr, 10));
    if (const Given* g = p.find("--program"))
        asked.video.program = static_cast<uint32_t>(std::strtoul(g->value.c_str(), nullptr, 10));
    // Base 0 lets a PID be written in hexadecimal as well as decimal: 0x100 gives 256. It also
    // makes a leading zero octal, so 0100 gives 64. The other numbers are read in base 10.
    if (const Given* g = p.find("--pid")) asked.video.pid = static_cast<uint32_t>(std::strtoul(g->value.c_str(), nullptr, 0));
    return -1;
}

// Why a stream was not read: the editor's text, with the system's reason or what the file looks like.
std::string not_read(const ReadResult& r, const std::string& file) {
    // An empty text means that the system had no trouble reading the file, so the cause lies in
    // its content. The start is then looked at, and what it looks like is added unless a sequence
    // header was found there; in that case the status text stands alone.
    std::string why = read_problem(file);
    std::string problem = r.status_text + (why.empty() ? "" : " (cannot read " + in_quotes(file) + ": " + why + ")");
    if (why.empty()) {
        StreamStart start = read_stream_start(file);
        if (!start.sequence) problem += " (" + in_quotes(file) + " looks like " + looks_like(start.content) + ")";
    }
    return problem;
}

// The whole stream's pictures, fields, time and cadence, closing the JSON object the listing began.
void print_summary(Report& report, const ReadResult& r, const std::string& problem, bool json) {
    const Cadence& c = report.cadence();
    if (json) {
        Json& j = report.json();
        // Closes the "pictures" array that cmd_flags opened before the read. The top object stays
        // open until the last end() of this branch, so "read" and "error" stand beside "summary",
        // not inside it.
        j.end();
        j.begin_object("summary")
            .field("pictures", c.pictures())
            .field("displayed_fields", c.fields())
            .field("playing_time", c.seconds())
            .field("cadence", c.summary());
        j.begin_array("cadence_breaks");
        for (uint64_t b : c.first_breaks()) j.value(b);
        j.end().field("cadence_break_count", c.break_count());
        j.field("film_pictures", c.film_pictures()).field("video_pictures", c.video_pictures());
        j.field("film_percent", c.film_percent()).field("repeated_fields", c.repeated_fields());
        j.begin_array("cadence_break_places");
        for (const CadenceBreak& b : c.break_places()) {
            j.begin_object().field("index", b.index).field("display_time", b.seconds);
            // The key is written either way, with null for a break without a time code, so the
            // elements of this array have the same keys.
            b.time_code ? j.field("time_code", time_code_text(*b.time_code)) : j.null("time_code");
            j.end();
        }
        j.end();
        json_kind_ranges(j, report.ranges());
        j.end();
        json_passed_over(j, r.passed_over);
        j.field("read", r.read);
        if (!r.read) j.field("error", problem);
        j.end();
        std::printf("%s\n", j.take().c_str());
        return;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", c.seconds());
    std::printf("pictures          %llu\n", static_cast<unsigned long long>(c.pictures()));
    std::printf("displayed fields  %llu\n", static_cast<unsigned long long>(c.fields()));
    std::printf("playing time      %s s\n", seconds);
    std::printf("cadence           %s\n", c.summary().c_str());
    std::printf("film              %.1f%% (%llu pictures: progressive, in a pull-down or 2:2 run)\n", c.film_percent(),
                static_cast<unsigned long long>(c.film_pictures()));
    // Without pictures the film share cannot simply be taken from 100: that could show 100% video
    // for an empty stream, so 0.0 is printed.
    std::printf("video             %.1f%% (%llu pictures)\n", c.pictures() ? 100 - c.film_percent() : 0.0,
                static_cast<unsigned long long>(c.video_pictures()));
    std::printf("repeated fields   %llu\n", static_cast<unsigned long long>(c.repeated_fields()));
    if (c.break_count()) std::printf("cadence breaks    %s\n", break_places(c).c_str());
    print_kind_ranges(report.ranges());
}

}  // namespace

int cmd_flags(const Args& args) {
    FlagsAsked asked;
    // read_words gives -1 to go on; 0 and 2 are exit statuses and end the command here.
    if (int status = read_words(args, asked); status >= 0) return status;
    const std::string& file = asked.file;
    // A named pipe with a writer: what it is from its first bytes, the stream handed on whole.
    PipedInput piped;
    // file stays the name the user gave, for messages and the JSON; path is the one handed to
    // piped.take and then to read_stream.
    std::string path = file;
    if (PipeReader waiting; wait_for_writer(file, pipe_wait_ms, waiting).empty()) {
        // This command has no way to cancel: the flag stays 0, and interrupted is not looked at
        // afterwards.
        const std::atomic<int> never{0};
        bool interrupted = false;
        if (std::string problem = piped.take(path, never, interrupted); !problem.empty()) {
            std::fprintf(stderr, "plughost flags: cannot read '%s': %s\n", file.c_str(), problem.c_str());
            return 1;
        }
    }
    // Bytes taken from a pipe cannot be read from it a second time, so a piped stream is probed
    // from the bytes already held, and a file by its name.
    const ContainerVideo video = piped.active() ? probe_bytes(piped.first_bytes(), piped.ended(), asked.video)
                                                : probe_container(file, asked.video);
    const std::string programs = programs_text(video.programs);
    // Comes before the check for a missing video, so that a wrong option is named as the cause
    // instead of a video that was not found.
    if (video.kind == container::Kind::program && (asked.video.program || asked.video.pid)) {
        std::fprintf(stderr, "plughost flags: '%s' is %s, which has no programs or PIDs: leave out --program and "
                             "--pid (--stream N picks its video stream 0xE0 + N)\n",
                     file.c_str(), container_words(video.kind).c_str());
        return 2;
    }
    // An elementary stream is not a container and passes this check; if it holds no video, that
    // shows in the read below.
    if (is_container(video.kind) && !video.found) {
        std::fprintf(stderr, "plughost flags: '%s' is %s without %s%s\n", file.c_str(),
                     container_words(video.kind).c_str(), video_asked(asked.video).c_str(),
                     programs.empty() ? "" : (" (" + programs + ")").c_str());
        return 2;
    }
    // With --json the label and programs go into the object instead, as plain lines on stdout
    // would spoil the JSON.
    if (!asked.json && video.found) {
        std::printf("video %s of %s\n", video.label.c_str(), container_words(video.kind).c_str());
        if (!programs.empty()) std::printf("programs: %s\n", programs.c_str());
    }

    Report report(asked.json, asked.limit);
    // The head of the object is printed before the read, because drain() prints pictures as they
    // come. It must leave the "pictures" array open for them.
    if (asked.json) {
        report.json().begin_object().field("file", file);
        if (video.found) report.json().field("video", video.label);
        if (!video.programs.empty()) json_programs(report.json(), video.programs);
        report.json().begin_array("pictures");
        std::fputs(report.json().take().c_str(), stdout);
    }
    ReadResult r = read_stream(path, report, video.kind, asked.video);
    // Called even when the read failed, so that pictures still held back are listed and the
    // summary covers what was read.
    report.end();
    // The editor finishes a walk that meets no start code at all; there is no stream to list then.
    if (r.read && !report.first_sequence()) r = {false, pulldown::error_text(pulldown::Error::not_mpeg), r.passed_over};
    // These notes go to stderr, which keeps stdout to the listing or the JSON.
    for (const std::string& line : passed_over_lines(r.passed_over, file, true))
        std::fprintf(stderr, "plughost flags: %s\n", line.c_str());
    // Stays empty after a good read. After a failure it is printed here and given to print_summary
    // for the JSON "error" field.
    std::string problem;
    if (!r.read) {
        problem = not_read(r, file);
        std::fprintf(stderr, "plughost flags: %s\n", problem.c_str());
    }
    // What the jobs would do on the stream as a file, decided as plughost pulldown decides it from
    // the first megabyte (a pipe's: the bytes read ahead of it, through a file of their own).
    std::optional<StreamStart> start;
    // ignored is declared in the if, so it lives on in the else branch, which uses it too. When
    // the input is neither a regular file nor an active pipe, start stays empty and decide() gets
    // a null pointer.
    if (std::error_code ignored; !piped.active() && std::filesystem::is_regular_file(file, ignored)) {
        start = read_stream_start(file, nullptr, video.kind, asked.video);
    } else if (piped.active()) {
        // The process number in the name keeps two runs at the same time from writing to one file.
        const std::filesystem::path ahead = std::filesystem::temp_directory_path(ignored) /
                                            ("plughost-flags-" + std::to_string(platform::process_id()) + ".start");
        if (std::FILE* f = std::fopen(ahead.string().c_str(), "wb")) {
            const std::vector<uint8_t>& bytes = piped.first_bytes();
            const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
            // fclose is checked as well as fwrite, since buffered bytes may fail to reach the disk
            // until then; a file cut short is not used for the decision. It is removed in either
            // case.
            if (std::fclose(f) == 0 && written) start = read_stream_start(ahead.string(), nullptr, video.kind, asked.video);
            std::filesystem::remove(ahead, ignored);
        }
    }
    // Must come after report.end(), which completes the ranges, and before print_summary, which
    // prints them with what was decided.
    report.ranges().decide(file, start ? &*start : nullptr, video.kind, asked.video);
    print_summary(report, r, problem, asked.json);
    std::fflush(stdout);
    // The summary of a partly read stream is still printed, so the exit status is what tells a
    // script that the read failed.
    return r.read ? 0 : 1;
}

}  // namespace plughost
