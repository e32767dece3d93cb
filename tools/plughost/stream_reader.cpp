// plughost's look at a stream through the editor itself: the job record, the walker and the header
// handlers of libpelmark32's own source, watched through their observer.
#include "stream_reader.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "job_outcome.h"
#include "pulldown/job.h"
#include "pulldown/job_record.h"
#include "pulldown/observer.h"
#include "pulldown/walker.h"

namespace plughost {
namespace {

// Turns the handlers' headers into sequences, groups and whole pictures. An MPEG-2 picture is its
// picture header and coding extension; an MPEG-1 picture has no extension and is complete at the
// next header of another kind or at the end.
class Adapter : public pulldown::HeaderObserver {
public:
    explicit Adapter(StreamObserver& to) : to_(to) {}
    // Headers after the first bytes of the stream are not passed on, and the walk is ended early.
    void limit(pulldown::BlockStream* stream, uint64_t first_bytes) {
        stream_ = stream;
        first_bytes_ = first_bytes;
    }
    void sequence_header(const pulldown::SequenceHeaderValues& v) override {
        if (past_limit()) return;
        flush_mpeg1_picture();
        SequenceValues s;
        s.horizontal_size_value = v.horizontal_size_value;
        s.vertical_size_value = v.vertical_size_value;
        s.aspect_ratio_information = v.aspect_ratio_information.stream;
        s.frame_rate_code = v.frame_rate_code.stream;
        pending_ = s;
        to_.field("aspect_ratio_information", v.aspect_ratio_information.stream, v.aspect_ratio_information.written);
        to_.field("frame_rate_code", v.frame_rate_code.stream, v.frame_rate_code.written);
    }
    void sequence_extension(const pulldown::FieldValue& progressive_sequence) override {
        if (past_limit()) return;
        if (pending_) {
            pending_->mpeg2 = true;
            pending_->progressive_sequence = progressive_sequence.stream;
        }
        to_.field("progressive_sequence", progressive_sequence.stream, progressive_sequence.written);
    }
    void group_of_pictures_header(const pulldown::GroupOfPicturesValues& v) override {
        if (past_limit()) return;
        flush_mpeg1_picture();
        send_sequence();
        to_.group({v.time_code.stream, v.closed_gop, v.broken_link});
        to_.field("time_code", v.time_code.stream, v.time_code.written);
    }
    void picture_header(const pulldown::PictureHeaderValues& v) override {
        if (past_limit()) return;
        flush_mpeg1_picture();
        send_sequence();
        picture_ = PictureValues{};
        picture_.temporal_reference = v.temporal_reference;
        picture_.picture_coding_type = v.picture_coding_type;
        picture_open_ = true;
    }
    void picture_coding_extension(const pulldown::PictureCodingValues& v) override {
        if (past_limit()) return;
        if (!picture_open_) return;
        PictureValues stream = picture_, written = picture_;
        stream.picture_structure = written.picture_structure = v.picture_structure;
        stream.top_field_first = v.top_field_first.stream;
        written.top_field_first = v.top_field_first.written;
        stream.repeat_first_field = v.repeat_first_field.stream;
        written.repeat_first_field = v.repeat_first_field.written;
        stream.progressive_frame = v.progressive_frame.stream;
        written.progressive_frame = v.progressive_frame.written;
        to_.field("top_field_first", v.top_field_first.stream, v.top_field_first.written);
        to_.field("repeat_first_field", v.repeat_first_field.stream, v.repeat_first_field.written);
        to_.field("chroma_420_type", v.chroma_420_type.stream, v.chroma_420_type.written);
        to_.field("progressive_frame", v.progressive_frame.stream, v.progressive_frame.written);
        to_.picture(stream, written);
        picture_open_ = false;
    }
    void end() {
        if (!stopped_) flush_mpeg1_picture();
    }

private:
    bool past_limit() {
        if (stream_ && stream_->position() > first_bytes_) {
            stream_->stop_reading();
            stream_ = nullptr;
            stopped_ = true;
        }
        return stopped_;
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
    pulldown::BlockStream* stream_ = nullptr;
    uint64_t first_bytes_ = 0;
    bool stopped_ = false;
    std::optional<SequenceValues> pending_;
    bool mpeg2_ = false;
    PictureValues picture_;
    bool picture_open_ = false;
};

// The job's reports, kept for the caller; its host variables and items are not needed here.
std::mutex reports_mutex;
JobOutcome* reports_to = nullptr;

void keep_report(const char* name, const char* value) {
    std::lock_guard<std::mutex> lock(reports_mutex);
    if (reports_to && std::string(name) == "pelmark.report") reports_to->add_report(value);
}
void no_item(const char*, const char*) {}
const pulldown::HostOutput quiet_host = {&keep_report, &no_item};

}  // namespace

ReadResult read_stream(const std::string& path, StreamObserver& observer, uint64_t first_bytes) {
    auto job = std::make_unique<pulldown::PulldownJob>();
    job->host = &quiet_host;
    Adapter adapter(observer);
    if (first_bytes != UINT64_MAX) adapter.limit(&job->stream, first_bytes);
    job->observer = &adapter;
    pulldown::WalkEnd end = pulldown::look_at_stream(*job, path.c_str());
    adapter.end();
    ReadResult r;
    r.read = end == pulldown::WalkEnd::finished;
    if (end == pulldown::WalkEnd::failed) r.status_text = pulldown::error_text(job->cursor.failure);
    if (end == pulldown::WalkEnd::not_mpeg) r.status_text = pulldown::error_text(pulldown::Error::not_mpeg);
    if (end == pulldown::WalkEnd::cancelled) r.status_text = pulldown::report_text::cancelled;
    return r;
}

void dry_run(const JobArguments& a, StreamObserver& observer, const std::atomic<int>& interrupts,
             JobOutcome& outcome) {
    auto job = std::make_unique<pulldown::PulldownJob>();
    {
        std::lock_guard<std::mutex> lock(reports_mutex);
        reports_to = &outcome;
    }
    job->host = &quiet_host;
    Adapter adapter(observer);
    job->observer = &adapter;
    pulldown::configure_job(*job, a.input.c_str(), a.output.c_str(), a.frame_rate.c_str(), a.remove_pulldown,
                            a.field_order, a.timecodes, a.progressive_sequence, a.progressive_frame);
    pulldown::apply_start_arguments(*job, a.drop_frame, a.aspect, a.pulldown);
    job->stream.discard_output();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        pulldown::run_walk(*job);
        done = true;
    });
    while (!done) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (interrupts.load() > 0) job->cancel_requested.store(1);
    }
    worker.join();
    adapter.end();
    {
        std::lock_guard<std::mutex> lock(reports_mutex);
        reports_to = nullptr;
    }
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
}

}  // namespace plughost
