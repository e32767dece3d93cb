/*
 * Carries a job's messages to the host through job.host, where a variable holds the text and a
 * trigger announces it. Errors are turned into text first and then take the same path as any
 * status. The notes are built from the counts and first places that the sequence and picture code
 * leaves in JobNotes; they are returned as strings, and sending them is left to the caller.
 */
#include "pulldown/report.h"

#include <cstdio>

#include "host/host.h"
#include "mpeg2/frame_rates.h"
#include "pulldown/display_time.h"

namespace pulldown {

const HostOutput host_output = {&host::set_variable, &host::trigger};

void report_status(PulldownJob& job, const char* text) {
    char value[2048];
    // Passing the text through "%s" keeps a percent sign in it literal; a longer text is cut to
    // fit and still ends in a null.
    std::snprintf(value, sizeof value, "%s", text);
    job.host->set_variable("pelmark.report", value);
    job.host->trigger("pelmark", "pulldown_call");
}

void report_error(PulldownJob& job, Error error) { report_status(job, error_text(error)); }

void stop_progress_timer(PulldownJob& job) {
    // The counts are final: a configuration from here on (the host's callback too) is the next job's.
    job.cursor.walk.counting.store(false);
    job.host->trigger("pelmark", "pulldown_timer_off");
}

std::string format_elapsed(int64_t seconds) {
    char value[64];
    // 3725 seconds gives "62 min. 5 sec.".
    std::snprintf(value, sizeof value, "%d min. %d sec.", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return value;
}

}  // namespace pulldown

namespace pulldown {

std::vector<std::string> note_texts(const JobNotes& n) {
    std::vector<std::string> texts;
    const auto note = [&texts](const std::string& text) { texts.push_back(report_text::note_prefix + text); };
    // The verb travels with the noun so that both agree with the number: 1 gives "1 picture keeps
    // its", 3 gives "3 pictures keep their".
    const auto count = [](uint64_t k, const char* one, const char* many) {
        return std::to_string(k) + " " + (k == 1 ? one : many);
    };
    if (n.sequences_kept)
        note("pulldown left " + count(n.sequences_kept, "sequence header", "sequence headers") +
             " and their pictures as they were: at the rate asked already, or out of any cadence's reach.");
    if (n.repeats_not_given)
        note(count(n.repeats_not_given, "picture keeps its", "pictures keep their") +
             " flags: a field picture, or one coded with frame_pred_frame_dct 0, repeats no field.");
    if (n.progressive_frame_kept)
        note(count(n.progressive_frame_kept, "picture keeps", "pictures keep") +
             " progressive_frame: 1 only on a frame picture coded with frame_pred_frame_dct 1, 0 never in a "
             "progressive sequence.");
    if (n.video_kept)
        note("the removal left " + count(n.video_kept, "sequence header", "sequence headers") +
             " and their pictures as they were: video through which no cadence runs.");
    if (n.mixed_kept) {
        char place[160];
        // The last picture is inclusive: 30 pictures from 120 read "120 to 149". With no pictures
        // nothing is subtracted, so the range stays "120 to 120" instead of ending before it
        // starts.
        std::snprintf(place, sizeof place, "pictures %llu to %llu, %.3f s to %.3f s",
                      static_cast<unsigned long long>(n.mixed_first_picture),
                      static_cast<unsigned long long>(n.mixed_first_picture + n.mixed_pictures - (n.mixed_pictures > 0)),
                      static_cast<double>(n.mixed_start_ticks) / ticks_per_second,
                      static_cast<double>(n.mixed_end_ticks) / ticks_per_second);
        // Only the first mixed sequence has its place recorded; three kept give its place "and 2
        // more". The enclosing test keeps this from going below zero.
        const uint64_t more = n.mixed_kept - 1;
        note("the removal left " + count(n.mixed_kept, "sequence header", "sequence headers") + " (" + place +
             (more ? " and " + count(more, "more", "more") : std::string()) +
             ") and their pictures as they were: each mixes a cadence with interlaced video, which one frame rate "
             "cannot serve.");
    }
    // The field holds the offending indication itself, so zero means no level was exceeded.
    if (n.level_exceeded) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "profile_and_level_indication %u does not allow %ux%u at %s frames a second; the level is "
                      "written as it was.",
                      n.level_exceeded, n.level_width, n.level_height, mpeg2::frame_rate(n.level_frame_rate_code).label);
        note(text);
    }
    return texts;
}

}  // namespace pulldown
