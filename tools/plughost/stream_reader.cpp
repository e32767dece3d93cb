// plughost's look at a stream through the editor itself: the job record, the walker and the header
// handlers of libpelmark32's own source, watched through their observer.
#include "stream_reader.h"

#include "file_problems.h"

#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "job_outcome.h"
#include "job_runners.h"
#include "progress_bar.h"
#include "platform/thread.h"
#include "pulldown/job.h"
#include "pulldown/job_record.h"
#include "pulldown/observer.h"
#include "pulldown/walker.h"

namespace plughost {
namespace {

// Turns the handlers' headers into sequences, groups and whole pictures, by the fields' names. An
// MPEG-2 picture is its picture header and coding extension; an MPEG-1 picture has no extension and
// is complete at the next header of another kind or at the end. Every field read with a rule goes
// to the observer's field(), under the name the handler gave it.
class Adapter : public pulldown::HeaderObserver {
public:
    // job: the values of the job watched, for what it decided about each sequence.
    Adapter(StreamObserver& to, const pulldown::StreamValues& job) : to_(to), job_(job) {}
    void header(pulldown::Header which, const mpeg2::FieldLog& f) override {
        using pulldown::Header;
        switch (which) {
            case Header::sequence_header: {
                flush_mpeg1_picture();
                SequenceValues s;
                s.horizontal_size_value = f.stream("horizontal_size_value");
                s.vertical_size_value = f.stream("vertical_size_value");
                s.aspect_ratio_information = f.stream("aspect_ratio_information");
                s.frame_rate_code = f.stream("frame_rate_code");
                s.written_frame_rate_code = f.written("frame_rate_code");
                s.kept_by_removal = job_.kept;  // planned at the header, before it is told
                pending_ = s;
                break;
            }
            case Header::sequence_extension:
                if (pending_) {
                    pending_->mpeg2 = true;
                    pending_->progressive_sequence = f.stream("progressive_sequence");
                    pending_->written_progressive_sequence = f.written("progressive_sequence");
                    pending_->cadence = job_.cadence;  // chosen at the extension, before it is told
                }
                break;
            case Header::group_of_pictures_header:
                flush_mpeg1_picture();
                send_sequence();
                to_.group({f.stream("time_code"), f.stream("closed_gop"), f.stream("broken_link"), f.written("time_code")});
                break;
            case Header::picture_header:
                flush_mpeg1_picture();
                send_sequence();
                picture_ = PictureValues{};
                picture_.temporal_reference = f.stream("temporal_reference");
                picture_.picture_coding_type = f.stream("picture_coding_type");
                picture_open_ = true;
                return;
            case Header::picture_coding_extension: {
                if (!picture_open_) return;
                tell_rewritable(f);
                PictureValues stream = picture_, written = picture_;
                stream.picture_structure = written.picture_structure = f.stream("picture_structure");
                stream.top_field_first = f.stream("top_field_first");
                written.top_field_first = f.written("top_field_first");
                stream.repeat_first_field = f.stream("repeat_first_field");
                written.repeat_first_field = f.written("repeat_first_field");
                stream.progressive_frame = f.stream("progressive_frame");
                written.progressive_frame = f.written("progressive_frame");
                if (const mpeg2::FieldValue* v = f.find("frame_pred_frame_dct"))
                    stream.frame_pred_frame_dct = written.frame_pred_frame_dct = v->stream;
                to_.picture(stream, written);
                picture_open_ = false;
                return;
            }
            default:
                return;
        }
        tell_rewritable(f);
    }
    void end() { flush_mpeg1_picture(); }

private:
    void tell_rewritable(const mpeg2::FieldLog& f) {
        for (const mpeg2::FieldValue& v : f.fields())
            if (v.rule) to_.field(v.name.c_str(), v.stream, v.written);
    }
    void send_sequence() {
        if (!pending_) return;
        mpeg2_ = pending_->mpeg2;
        to_.sequence(*pending_);
        pending_.reset();
    }
    void flush_mpeg1_picture() {
        if (picture_open_ && !mpeg2_) to_.picture(picture_, picture_);
        picture_open_ = false;
    }
    StreamObserver& to_;
    const pulldown::StreamValues& job_;
    std::optional<SequenceValues> pending_;
    bool mpeg2_ = false;
    PictureValues picture_;
    bool picture_open_ = false;
};

// The job's reports, kept for the caller; its host variables and items are not needed here.
std::mutex reports_mutex;
// Guarded by reports_mutex; while it is null, reports are dropped.
JobOutcome* reports_to = nullptr;

// The host callbacks carry no context pointer, so the outcome is found through reports_to. The
// lock is held during add_report, so run_here cannot detach the outcome halfway through.
void keep_report(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (reports_to && std::string(name) == "pelmark.report") reports_to->add_report(value);
}
void no_item(const char*, const char*) {}
const pulldown::HostOutput quiet_host = {&keep_report, &no_item};

}  // namespace

ReadResult read_stream(const std::string& path, StreamObserver& observer, container::Kind kind,
                       container::VideoChoice video, const std::atomic<int>* interrupt) {
    PipeReader pipe;
    // The caller names the reason (read_problem) beside the editor's text.
    if (!wait_for_writer(path, pipe_wait_ms, pipe).empty())
        return {false, pulldown::error_text(pulldown::Error::cannot_open_input), {}};
    auto job = std::make_unique<pulldown::PulldownJob>();
    job->settings.container = kind;
    job->settings.container_video = video;
    job->settings.from_first_sequence = true;
    job->host = &quiet_host;
    Adapter adapter(observer, job->values);
    job->observer = &adapter;
    // The walk runs on this thread; the signal handler only counts, so a watcher passes it on.
    std::atomic<bool> walked{false};
    std::thread watcher;
    if (interrupt)
        watcher = std::thread([&] {
            while (!walked.load()) {
                if (interrupt->load() > 0) job->cursor.walk.cancel_requested.store(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    pulldown::WalkEnd end = pulldown::look_at_stream(*job, path.c_str());
    walked.store(true);
    if (watcher.joinable()) watcher.join();
    adapter.end();
    ReadResult r;
    r.read = end == pulldown::WalkEnd::finished;
    if (end == pulldown::WalkEnd::failed) r.status_text = pulldown::error_text(job->cursor.walk.failure);
    if (end == pulldown::WalkEnd::not_mpeg) r.status_text = pulldown::error_text(pulldown::Error::not_mpeg);
    if (end == pulldown::WalkEnd::cancelled) r.status_text = pulldown::report_text::cancelled;
    r.passed_over = job->values.passed_over;
    return r;
}

namespace {

// Gives Adapter something to refer to when the caller wants no headers; run_here then leaves the
// job's observer null.
class NoObserver : public StreamObserver {
public:
    void sequence(const SequenceValues&) override {}
    void group(const GroupValues&) override {}
    void picture(const PictureValues&, const PictureValues&) override {}
};

void run_here(const JobArguments& a, StreamObserver* observer, const std::atomic<int>& interrupts,
              JobOutcome& outcome, bool discard, bool shown);

}  // namespace

void dry_run(const JobArguments& a, StreamObserver& observer, const std::atomic<int>& interrupts,
             JobOutcome& outcome, bool shown) {
    run_here(a, &observer, interrupts, outcome, true, shown);
}

void run_in_process(const JobArguments& a, const std::atomic<int>& interrupts, JobOutcome& outcome, bool shown) {
    run_here(a, nullptr, interrupts, outcome, false, shown);
}

namespace {

// The status texts the worker has sent since the last look, each on its own line, the bar cleared.
void show_new_reports(const JobOutcome& outcome, size_t& shown, ProgressBar& bar) {
    std::vector<std::string> fresh;
    {
        std::lock_guard<std::mutex> lock(reports_mutex);
        fresh.assign(outcome.reports.begin() + static_cast<std::ptrdiff_t>(shown), outcome.reports.end());
        shown = outcome.reports.size();
    }
    for (const std::string& text : fresh) {
        bar.clear();
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}

void run_here(const JobArguments& a, StreamObserver* observer, const std::atomic<int>& interrupts,
              JobOutcome& outcome, bool discard, bool shown) {
    NoObserver none;
    if (!observer) observer = &none;
    auto job = std::make_unique<pulldown::PulldownJob>();
    {
        std::lock_guard<std::mutex> lock(reports_mutex);
        reports_to = &outcome;
    }
    job->host = &quiet_host;
    Adapter adapter(*observer, job->values);
    job->observer = observer == &none ? nullptr : &adapter;
    pulldown::configure_job(*job, a.input.c_str(), a.output.c_str(), a.frame_rate.c_str(), a.remove_pulldown,
                            a.field_order, a.timecodes, a.progressive_sequence, a.progressive_frame);
    pulldown::apply_start_arguments(*job, a.drop_frame, a.aspect, a.pulldown);
    job->settings.container = a.container;
    job->settings.container_video = a.video;
    job->settings.from_first_sequence = true;  // the core's own job: a stream cut mid-stream is edited
    job->settings.in_place = a.in_place;
    job->settings.write_directly = a.write_directly;
    job->settings.time_code_start = a.time_code_start;
    job->settings.start_label = a.start_label;
    job->plan = a.plan;
    if (discard) job->stream.discard_output();
    // The writes behind the walk, on a thread started here rather than by the worker, as the
    // library does; an edit in place writes no copy.
    if (!discard && !a.in_place && platform::available_processors() >= 2) job->stream.start_writer();
    // The end is seen at once; the wait wakes every 50 ms to pass a Ctrl-C on and show progress.
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::thread worker([&] {
        pulldown::run_walk(*job);
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        ended.notify_all();
    });
    // As the library's job shows them: the texts as they come, the bar on a terminal.
    ProgressBar bar(shown && stderr_is_terminal());
    size_t reports_shown = 0;
    char frames[32], gops[32];
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
            lock.unlock();
            if (interrupts.load() > 0 && job->cursor.walk.cancel_requested.exchange(1) == 0 && shown) {
                bar.break_line();
                say_cancelling();
            }
            if (shown) {
                show_new_reports(outcome, reports_shown, bar);
                std::snprintf(frames, sizeof frames, "%.0f", job->progress.frames_done.load());
                std::snprintf(gops, sizeof gops, "%ld", static_cast<long>(job->progress.gops_done.load()));
                bar.draw(job->progress.file_position.load(), job->progress.file_size.load(), frames, gops);
            }
            lock.lock();
        }
    }
    worker.join();
    if (shown) show_new_reports(outcome, reports_shown, bar);
    bar.clear();
    adapter.end();
    {
        std::lock_guard<std::mutex> lock(reports_mutex);
        reports_to = nullptr;
    }
    outcome.in_place = a.in_place;
    outcome.changes = job->stream.in_place_changes();
    outcome.changed_bytes = job->stream.in_place_bytes();
    outcome.passed_over = job->values.passed_over;
    Statistics& r = outcome.statistics;
    char text[64];
    std::snprintf(text, sizeof text, "%" PRIu64, job->progress.file_size.load());
    r.fsize = text;
    std::snprintf(text, sizeof text, "%f", job->progress.average_bit_rate.load());
    r.average = text;
    std::snprintf(text, sizeof text, "%" PRIu64, job->progress.file_position.load());
    r.pos = text;
    std::snprintf(text, sizeof text, "%f", job->progress.frames_done.load());
    r.frames = text;
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(job->progress.gops_done.load()));
    r.gops = text;
    // A pipe has no size to ask for: what the job read of it to its end is its size.
    outcome.input_size_counted = job->progress.file_size.load() == 0 && job->progress.file_position.load() > 0;
}

}  // namespace

}  // namespace plughost
