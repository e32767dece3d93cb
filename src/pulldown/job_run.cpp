// One job from start to end, on the worker thread: the checks that refuse a job, the files, the
// walk, and each way a job ends (finished, cancelled, failed), with its reports.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mpeg2/frame_rates.h"
#include "platform/thread.h"
#include "pulldown/display_time.h"
#include "pulldown/headers.h"
#include "pulldown/report.h"
#include "pulldown/sequence_plan.h"
#include "pulldown/walker.h"

namespace pulldown {

namespace {

// The error that refuses, before the output is created, a job that could only write forbidden
// codes or destroy its own input; Error::none when the job may run.
Error refusal(const PulldownJob& job) {
    const Settings& s = job.settings;
    if (s.path_too_long) return Error::path_too_long;
    if (s.aspect_code > 4) return Error::bad_aspect;
    platform::FileId input, output;
    if (s.in_place) return Error::none;  // the one file is the point
    if (std::strcmp(s.input_path, s.output_path) == 0 ||
        (platform::file_identity(s.input_path, input) && platform::file_identity(s.output_path, output) &&
         input == output))
        return Error::same_file;
    return Error::none;
}

void publish_size(PulldownJob& job) {
    char value[64];
    std::snprintf(value, sizeof value, "%" PRIu64, job.progress.file_size.load(std::memory_order_relaxed));
    job.host->set_variable("pelmark.pm_fsize", value);
}

// Both files complete and released, every queued write made, before the host hears that the job is
// over. (The writer queue's thread stays for the next job; the unload ends it.)
void release_stream(PulldownJob& job) {
    job.stream.close();
    job.values.passed_over.damage = job.stream.container_damage();
}

// A cancelled job's end: both files released, the timer item, then the text.
void end_cancelled(PulldownJob& job) {
    release_stream(job);
    stop_progress_timer(job);
    report_status(job, report_text::cancelled);
}

// The fatal stop: the error's text, both files released, the timer item. A file operation that
// failed because a cancel or the unload cut its wait on a pipe short ends the job as that cancel or
// unload.
void end_with_error(PulldownJob& job, Error error) {
    if (platform::wait_given_up()) {
        if (!job.cursor.walk.stop_requested.load()) return end_cancelled(job);
        error = Error::library_unloaded;
    }
    report_error(job, error);
    release_stream(job);
    stop_progress_timer(job);
}

// 1/23.976 in 80-bit extended precision: with pull-down added the stream plays at 23.976 coded
// pictures a second whatever the frame rate says.
constexpr long double seconds_per_film_picture = 0.0417083750417083766L;

// The rate written, or else the first sequence's own.
double average_rate(const PulldownJob& job) {
    if (frame_rate_code(job.settings.frame_rate)) return job.settings.frame_rate;
    const uint64_t ticks = field_ticks(job.values.first_frame_rate_code);
    return ticks ? static_cast<double>(ticks_per_second) / (2.0 * static_cast<double>(ticks)) : 0;
}

// The fields shown at each rate, at the rate as it is written (23.976, 29.97): for pull-down added
// to film the same as 1/23.976 a picture, for a stream without repeats the pictures over its rate.
long double display_seconds(const StreamValues& v) {
    long double seconds = 0;
    for (uint32_t code = 0; code < 16; ++code)
        if (const double rate = mpeg2::frame_rate(code).nominal; rate > 0 && v.fields_by_code[code])
            seconds += static_cast<long double>(v.fields_by_code[code]) / (2.0L * rate);
    return seconds;
}

void finish_job(PulldownJob& job) {
    const double bits = job.cursor.bits_read;
    const double frames = job.progress.frames_done.load(std::memory_order_relaxed);
    double average = 0;  // no picture counted: no duration to divide by
    const long double seconds = display_seconds(job.values);
    if (frames != 0 && seconds > 0) {
        // By the display time the pictures' flags give at each sequence's rate: a stream that repeats
        // fields plays longer than its pictures at its rate.
        average = static_cast<double>(static_cast<long double>(bits) / seconds);
    } else if (frames != 0) {
        if (job.settings.apply_pulldown)
            average = static_cast<double>(static_cast<long double>(bits) /
                                          (static_cast<long double>(frames) * seconds_per_film_picture));
        else if (const double rate = average_rate(job); rate > 0)
            average = bits / (frames / rate);
    }
    job.progress.average_bit_rate.store(average, std::memory_order_relaxed);
    job.finished_at = platform::wall_clock_seconds();
    const int64_t elapsed = job.finished_at - job.started_at;
    // The output is completed before the report, so that a failed write is reported as such.
    if (Status s = complete_output(job.cursor); !s.ok()) return end_with_error(job, s.error);
    // Only a finished job's output takes the place of the file that was there.
    if (Status s = job.stream.put_output_in_place(); !s.ok()) return end_with_error(job, s.error);
    // A cancel while an edit in place wrote its changes: they have been undone.
    if (job.stream.in_place_cancelled()) return end_cancelled(job);
    for (const std::string& note : note_texts(job.values.notes)) report_status(job, note.c_str());
    const std::string report = report_text::finished_prefix + format_elapsed(elapsed < 0 ? 0 : elapsed);
    report_status(job, report.c_str());
    release_stream(job);
    stop_progress_timer(job);
}

// A stream in which no video was found: nothing of what was written stays, so that the file that
// was there is kept, or no file made, as for a refused job. (A file of no start code, or of headers
// without a picture, would otherwise "finish" as a copy of itself.)
void reject_stream(PulldownJob& job) {
    job.stream.abandon_output();
    end_with_error(job, Error::not_mpeg);
}

void cancel_job(PulldownJob& job) {
    if (Status s = complete_output(job.cursor); !s.ok()) return end_with_error(job, s.error);
    end_cancelled(job);
}

void run_job(PulldownJob& job) {
    BlockStream& stream = job.stream;
    job.started_at = platform::wall_clock_seconds();
    stream.set_output_name(job.settings.output_path);
    stream.write_directly(job.settings.write_directly);
    stream.close();  // nothing of an earlier job stays open
    if (Error refused = refusal(job); refused != Error::none) return end_with_error(job, refused);
    // A removal from a file first reads it whole, before any file is touched: what it does with a
    // sequence depends on that sequence's pictures, which come after its header.
    if (!job.plan && plans_sequences(job.settings)) {
        auto plan = std::make_shared<SequencePlan>();
        switch (plan_sequences(job.settings, frame_rate_code(job.settings.frame_rate), &job.cursor.walk, *plan)) {
            case PlanEnd::made: job.plan = std::move(plan); break;
            case PlanEnd::cancelled:
                if (job.cursor.walk.stop_requested.load()) return end_with_error(job, Error::library_unloaded);
                return end_cancelled(job);
            case PlanEnd::not_read: break;  // the job meets what stopped the read itself
        }
    }
    if (job.settings.in_place) {
        if (Status s = stream.open_in_place(job.settings.input_path, &job.cursor.walk.cancel_requested); !s.ok())
            return end_with_error(job, s.error);
    } else {
        if (Status s = stream.create_output(); !s.ok()) return end_with_error(job, s.error);
        if (Status s = stream.open_input(job.settings.input_path); !s.ok()) return end_with_error(job, s.error);
    }
    job.progress.file_size.store(stream.size(), std::memory_order_relaxed);
    publish_size(job);
    // Pull-down added or removed changes when each picture is shown: the container's time stamps follow.
    stream.use_container(job.settings.container, job.settings.container_video,
                         job.settings.apply_pulldown || job.settings.remove_pulldown);
    if (Status s = start(job.cursor); !s.ok()) return end_with_error(job, s.error);
    // An input that did not exist before the output was created may be that very output under
    // another name: it would be read back empty.
    if (stream.files_are_one()) return end_with_error(job, Error::same_file);
    if (job.settings.remove_pulldown && job.settings.apply_pulldown) return end_with_error(job, Error::both_pulldown);

    switch (walk_stream(job)) {
        case WalkEnd::finished:
            if (job.progress.frames_done.load(std::memory_order_relaxed) == 0) return reject_stream(job);
            return finish_job(job);
        case WalkEnd::cancelled: return cancel_job(job);
        case WalkEnd::failed: return end_with_error(job, job.cursor.walk.failure);
        case WalkEnd::not_mpeg: return reject_stream(job);
    }
}

}  // namespace

WalkEnd look_at_stream(PulldownJob& job, const char* path) {
    job.stream.discard_output();
    job.cursor.read_only = true;
    if (Status s = job.stream.open_input(path); !s.ok()) {
        job.cursor.walk.failure = s.error;
        return WalkEnd::failed;
    }
    job.progress.file_size.store(job.stream.size(), std::memory_order_relaxed);
    job.stream.use_container(job.settings.container, job.settings.container_video);
    if (Status s = start(job.cursor); !s.ok()) {
        job.cursor.walk.failure = s.error;
        return WalkEnd::failed;
    }
    const WalkEnd end = walk_stream(job);
    job.stream.close();
    job.values.passed_over.damage = job.stream.container_damage();
    return end;
}

void run_walk(PulldownJob& job) noexcept {
    // A pipe that never moves holds the walk no longer than a cancel or the unload.
    platform::set_wait_flags(&job.cursor.walk.cancel_requested, &job.cursor.walk.stop_requested);
    try {
        run_job(job);
    } catch (...) {
        // Out of memory for a report text: the job still ends with its timer item.
        release_stream(job);
        stop_progress_timer(job);
    }
}

}  // namespace pulldown
