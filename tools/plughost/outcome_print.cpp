// The two printers of a job's outcome: the text after the job and the one JSON object of --json.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "container_job.h"
#include "job_outcome.h"
#include "options.h"
#include "std_paths.h"

namespace plughost {
namespace {

// The switch has no default, so a compiler that checks enum switches can point at an enumerator
// added later. running leaves it by break and gets the text after it, which print_json_outcome()
// then writes as "outcome".
const char* end_name(JobEnd end) {
    switch (end) {
        case JobEnd::finished: return "finished";
        case JobEnd::cancelled: return "cancelled";
        case JobEnd::failed: return "failed";
        case JobEnd::running: break;
    }
    return "ended without a final status text";
}

// The order of the three numbers is the one that the heading in print_dry_run_changes() names, so
// the two change together. "1 0 1" is a progressive picture, top field first, nothing repeated.
std::string picture_flags(const PictureValues& p) {
    char text[32];
    std::snprintf(text, sizeof text, "%u %u %u", p.top_field_first, p.repeat_first_field, p.progressive_frame);
    return text;
}

// Whether the output shows a range at another time than the stream: by a millisecond or more.
bool moved(const PictureRange& r) {
    // The limit is 0.0005 s, half of the last decimal in a text like 2.002. A start of 2.0020
    // against 2.0023 counts as unmoved, 2.002 against 2.003 as moved. One end past the limit is
    // enough.
    return std::abs(r.start - r.written_start) >= 0.0005 || std::abs(r.end - r.written_end) >= 0.0005;
}

// "pictures 0-47  0.000-2.002 s  00:00:00:00-00:00:01:23 -> 00:00:00:00-00:00:01:28  cadence added, ..."
void print_range(const JobOutcome::Range& range) {
    const PictureRange& r = range.pictures;
    std::string times = seconds_range(r.start, r.end);
    if (moved(r)) times += " (" + seconds_range(r.written_start, r.written_end) + " as written)";
    // An empty text stands for a range without time codes. Equal texts give one of them with
    // "(kept)", or "no time codes" when both are empty. Otherwise both sides are shown, "none" for
    // an empty one, as in "none -> 00:00:00:00-00:00:01:23".
    const std::string stream = time_code_range(r.first_time_code, r.last_time_code);
    const std::string written = time_code_range(r.written_first_time_code, r.written_last_time_code);
    std::string codes = stream == written ? (stream.empty() ? "no time codes" : stream + " (kept)")
                                          : (stream.empty() ? "none" : stream) + " -> " + (written.empty() ? "none" : written);
    // The widths are minimums: a longer text pushes the columns after it to the right and is not
    // cut.
    std::printf("  pictures %-11s %-16s %s  %s\n", picture_numbers(r).c_str(), times.c_str(), codes.c_str(),
                range.what.c_str());
}

void print_dry_run_changes(const JobOutcome& o, const JobSettings& s) {
    if (s.in_place)
        std::printf("dry run: nothing written (a real job writes its changes into %s)\n", s.input.c_str());
    else
        std::printf("dry run: nothing written (a real job writes %s)\n", shown_path(s.output).c_str());
    std::printf("job: %s%s\n", settings_text(s).c_str(), s.preset.empty() ? "" : (" (" + s.preset + ")").c_str());
    std::printf("%-26s %10s %10s %10s\n", "field", "headers", "change", "stay");
    // A tally holds no total, so the headers column is the sum of the other two: 12 changed and 3
    // kept print as 15, 12, 3.
    for (const auto& t : o.tallies)
        std::printf("%-26s %10llu %10llu %10llu\n", t.field.c_str(),
                    static_cast<unsigned long long>(t.changed + t.kept), static_cast<unsigned long long>(t.changed),
                    static_cast<unsigned long long>(t.kept));
    if (!o.ranges.empty()) {
        std::puts("changed and kept, in display order (time codes: the stream's -> as written):");
        for (const auto& r : o.ranges) print_range(r);
    }
    // Without first pictures the function ends here, so that no heading stands over an empty
    // table.
    if (o.first_pictures.empty()) return;
    std::puts("first pictures in display order: top_field_first repeat_first_field progressive_frame");
    std::puts(" picture  type  before  ->  after");
    for (const auto& d : o.first_pictures)
        std::printf("%8llu  %4c  %s  ->  %s\n", static_cast<unsigned long long>(d.index),
                    picture_type_letter(d.values.picture_coding_type), picture_flags(d.values).c_str(),
                    picture_flags(d.written).c_str());
}

void print_text(const JobOutcome& o, const JobSettings& s) {
    // The dry run's tables come before the test of how the job ended, so they are printed for a
    // failed dry run too.
    if (o.dry_run) print_dry_run_changes(o, s);
    // Only a finished or cancelled job gets the statistics; after a failed one, or one still
    // marked running, nothing more is printed here.
    if (o.end != JobEnd::finished && o.end != JobEnd::cancelled) return;
    const Statistics& st = o.statistics;
    // When the size was counted, the position reached (pos) is shown in place of fsize.
    // json_statistics() makes the same choice for input_bytes.
    if (o.input_size_counted)
        std::printf("input size        %s bytes (counted as read)\n", st.pos.c_str());
    else
        std::printf("input size        %s bytes\n", st.fsize.c_str());
    if (o.end == JobEnd::finished) std::printf("average bit rate  %s bit/s\n", st.average.c_str());
    std::printf("pictures          %s\n", whole(st.frames).c_str());
    std::printf("GOPs              %s\n", st.gops.c_str());
    // A cancelled job in place that is no dry run matches neither inner case and gets no line
    // about its changes. A dry run that is not in place gets no output line either, as it writes
    // no file.
    if (o.in_place) {
        // uint64_t is unsigned long on some platforms and unsigned long long on others; the cast
        // makes it fit %llu on both.
        const auto n = [](uint64_t v) { return static_cast<unsigned long long>(v); };
        if (o.dry_run)
            std::printf("in place          %llu bytes would change, in %llu places\n", n(o.changed_bytes), n(o.changes));
        else if (o.end == JobEnd::finished)
            std::printf("in place          %llu bytes changed, in %llu places, in %s\n", n(o.changed_bytes),
                        n(o.changes), s.input.c_str());
    } else if (!o.dry_run) {
        std::printf("output            %s\n", shown_path(s.output).c_str());
    }
}

void json_settings(Json& j, const JobSettings& s) {
    using pulldown::script_number;
    // The fallback handed to choice_word(): it is written for a setting whose number matches no
    // word of the option.
    const char* as_it_is = "as it is";
    j.begin_object("settings")
        .field("preset", s.preset);
    // A number, or "keep": each sequence keeps its own rate.
    if (s.frame_rate == "keep")
        j.field("frame_rate", s.frame_rate);
    else
        j.number("frame_rate", s.frame_rate);
    // keep is tested before its number is looked up, so it reads "as it is" whatever
    // script_number() gives for it. The other choices rely on the fallback alone. A field order
    // with number 1 is written as "top".
    j
        .field("remove_pulldown", s.remove_pulldown)
        .field("field_order", s.field_order == pulldown::FieldOrder::keep
                                  ? as_it_is
                                  : choice_word("--field-order", script_number(s.field_order), as_it_is))
        .field("timecodes", s.timecodes)
        .field("progressive_sequence",
               choice_word("--progressive-sequence", script_number(s.progressive_sequence), as_it_is))
        .field("progressive_frame", choice_word("--progressive-frame", script_number(s.progressive_frame), as_it_is))
        .field("pulldown", s.pulldown)
        .field("drop_frame", s.drop_frame)
        .field("aspect_ratio_information", s.aspect)
        .end();
}

// The statistics as numbers; the variables above keep the library's texts.
void json_statistics(Json& j, const JobOutcome& o) {
    const Statistics& st = o.statistics;
    // strtoull reads the leading digits and stops at the first other character: "1234" gives 1234,
    // an empty text gives 0, so "input_bytes" and "gops" are numbers even when the library left no
    // text.
    auto count = [](const std::string& t) { return static_cast<uint64_t>(std::strtoull(t.c_str(), nullptr, 10)); };
    // With a counted input size, input_bytes and bytes_read are the same number. The average and
    // the picture count are passed on as number texts, not through count().
    j.begin_object("statistics")
        .field("input_bytes", count(o.input_size_counted ? st.pos : st.fsize))
        .field("input_size_counted", o.input_size_counted)
        .field("bytes_read", count(st.pos))
        .number("average_bit_rate", st.average)
        .number("pictures", whole(st.frames))
        .field("gops", count(st.gops))
        .end();
}

void json_dry_run_changes(Json& j, const JobOutcome& o) {
    // Each tally's field name becomes a key, so the names have to differ within one outcome.
    j.begin_object("fields");
    for (const auto& t : o.tallies)
        j.begin_object(t.field.c_str()).field("headers", t.changed + t.kept).field("changed", t.changed)
            .field("kept", t.kept).end();
    j.end();
    j.begin_array("ranges");
    for (const auto& range : o.ranges) {
        const PictureRange& r = range.pictures;
        const auto time_codes = [&j](const char* key, const std::optional<uint32_t>& first,
                                     const std::optional<uint32_t>& last) -> Json& {
            // A pair needs both ends. With either one absent the key is still written, as null, so
            // a reader finds the same keys in every range.
            if (!first || !last) return j.null(key);
            return j.begin_array(key).value(time_code_text(*first)).value(time_code_text(*last)).end();
        };
        // last_picture is inclusive, hence the 1 taken off: first_picture 48 with 24 pictures
        // gives 71. This counts on a range holding at least one picture.
        j.begin_object().field("first_picture", r.first_picture).field("last_picture", r.first_picture + r.pictures - 1);
        j.begin_object("display_time").field("start", r.start).field("end", r.end).end();
        j.begin_object("written_display_time").field("start", r.written_start).field("end", r.written_end).end();
        time_codes("time_codes", r.first_time_code, r.last_time_code);
        time_codes("written_time_codes", r.written_first_time_code, r.written_last_time_code);
        j.field("changed", r.changed()).field("what", range.what).end();
    }
    j.end();
    j.begin_array("first_pictures");
    for (const auto& d : o.first_pictures) {
        j.begin_object().field("index", static_cast<uint64_t>(d.index))
            .field("picture_type", std::string(1, picture_type_letter(d.values.picture_coding_type)));
        // The object is begun inside the argument, json_display_flags() adds its fields, and the
        // end() behind it closes "before" or "after". The end() that follows both closes the
        // picture's own object.
        json_display_flags(j.begin_object("before"), d.values).end();
        json_display_flags(j.begin_object("after"), d.written).end();
        j.end();
    }
    j.end();
}

// The whole object is built in j and printed once at the end. Every begin_ needs its end() in the
// right place, since the helpers called here add their keys to whatever object is open at that
// moment.
void print_json_outcome(const JobOutcome& o, const JobSettings& s, const std::vector<Refusal>& refusals) {
    Json j;
    j.begin_object().field("input", shown_path(s.input)).field("output", shown_path(s.output));
    if (o.dry_run) j.field("dry_run", true);
    j.field("outcome", end_name(o.end)).field("exit_status", o.exit_status());
    j.begin_array("reports");
    for (const auto& r : o.reports) j.value(r);
    j.end();
    const Statistics& st = o.statistics;
    j.begin_object("variables")
        .field("pelmark.pm_fsize", st.fsize)
        .field("pelmark.pm_avarage", st.average)
        .field("pelmark.pm_pos", st.pos)
        .field("pelmark.pm_frames", st.frames)
        .field("pelmark.pm_gops", st.gops)
        .end();
    json_statistics(j, o);
    // The key is left out when the outcome holds no value for it, which differs from false.
    if (o.unchanged) j.field("headers_unchanged", *o.unchanged);
    if (o.in_place) j.field("in_place", true).field("changes", o.changes).field("changed_bytes", o.changed_bytes);
    json_passed_over(j, o.passed_over);
    if (o.dry_run) json_dry_run_changes(j, o);
    json_settings(j, s);
    // Refusals that reach this point belong to a job that was run all the same, so they are listed
    // beside "forced": true. A job that was not run goes through print_json_refused().
    if (!refusals.empty()) json_refusals(j.field("forced", true), refusals);
    // A dry run writes no output, so these three keys are absent from it. "output_changed"
    // compares the file's state before the job with that after it.
    if (!o.dry_run) {
        j.field("output_exists", o.output_after.exists).field("output_bytes", o.output_after.size);
        j.field("output_changed", !(o.output_before == o.output_after));
    }
    j.begin_array("messages");
    for (const auto& n : o.messages) j.value(n);
    j.end();
    j.end();
    print_json(j);
}

}  // namespace

void print_outcome(const JobOutcome& o, const JobSettings& s, const std::vector<Refusal>& refusals) {
    if (!s.json) print_text(o, s);
    // This message goes to standard error with --json as well as without, so it is never part of
    // the JSON object. A dry run does not get it.
    if (!o.dry_run && o.end == JobEnd::running)
        std::fputs("plughost pulldown: the job ended without a final status text\n", stderr);
    if (s.json) print_json_outcome(o, s, refusals);
    std::fflush(stdout);
}

// Expects an open object in j and leaves it open. An empty list still gives the key, with an empty
// array.
void json_refusals(Json& j, const std::vector<Refusal>& refusals) {
    j.begin_array("refusals");
    for (const auto& r : refusals)
        j.begin_object().field("reason", r.reason).field("problem", r.problem).field("fix", r.fix).end();
    j.end();
}

// Flushed at once, because standard output into a pipe or file is buffered and the reader would
// otherwise wait for the object.
void print_json(const Json& j) {
    std::printf("%s\n", j.text().c_str());
    std::fflush(stdout);
}

// Does nothing without --json, so a caller need not test for it. The paths are written as they
// stand in the settings, not through shown_path().
void print_json_refused(const JobSettings& s, const std::vector<Refusal>& refusals) {
    if (!s.json) return;
    Json j;
    // "refused" is an outcome end_name() never gives, so a reader can tell a job that was not run
    // from one that failed.
    j.begin_object().field("input", s.input).field("output", s.output).field("outcome", "refused");
    j.field("exit_status", 2);
    json_refusals(j, refusals);
    j.end();
    print_json(j);
}

}  // namespace plughost
