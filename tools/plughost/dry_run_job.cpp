// --dry-run: the editor's whole job with nothing written, watched for what it would have changed.
#include <cstdio>

#include "job_runners.h"
#include "pulldown/headers.h"
#include "pulldown/job_record.h"
#include "stream_reader.h"

namespace plughost {
namespace {

// The cadence a job gives a sequence, by the words flags uses: 3:2, or the two rates; whole frames
// repeated in a progressive sequence.
std::string cadence_words(const mpeg2::Cadence& c, uint32_t from, uint32_t to) {
    const std::string rates = rate_text(from) + " -> " + rate_text(to);
    if (c.frame_repeats) return "frame repeats added, " + rates;
    return "cadence added, " + rates + (c == mpeg2::three_two ? " 3:2" : "");
}

// What the sequence shows in the stream, for a sequence the job keeps.
std::string shown_as(const PictureRange& r) {
    if (r.repeats && r.interlaced) return "a cadence mixed with interlaced video";
    if (r.repeats) return "soft pull-down";
    if (r.interlaced || r.field_pictures) return "interlaced video";
    return "progressive";
}

// What the job did to one sequence, from what it wrote there; for one it kept, why.
std::string what_happened(const PictureRange& r, const JobArguments& a) {
    const SequenceValues& s = r.sequence;
    // Given the cadence, a sequence may still hold no repeat (23.976 -> 25 skips whole groups).
    if (s.cadence) return cadence_words(*s.cadence, s.frame_rate_code, s.written_frame_rate_code);
    if (s.kept_by_removal)
        return r.repeats ? "kept: one frame rate cannot serve a cadence and video (" + shown_as(r) + ")"
                         : "kept: video without a cadence (" + shown_as(r) + ")";
    if (r.repeats && !r.written_repeats)
        return "pull-down removed, " + rate_text(s.frame_rate_code) + " -> " + rate_text(s.written_frame_rate_code);
    if (r.rate_changed)
        return "frame rate " + rate_text(s.frame_rate_code) + " -> " + rate_text(s.written_frame_rate_code) + " (" +
               shown_as(r) + ")";
    if (r.changed()) {
        std::string fields;
        const auto name = [&fields](bool changed, const char* field) {
            if (changed) fields += (fields.empty() ? "" : ", ") + std::string(field);
        };
        name(r.progressive_sequence_changed, "progressive_sequence");
        name(r.top_field_first_changed, "top_field_first");
        name(r.repeat_first_field_changed, "repeat_first_field");
        name(r.progressive_frame_changed, "progressive_frame");
        return "flags changed: " + fields;
    }
    const std::string shown = " (" + shown_as(r) + ")";
    if (a.pulldown == 1) {
        const uint32_t target = pulldown::frame_rate_code(pulldown::text_to_double(a.frame_rate.c_str()));
        if (s.frame_rate_code == target) return "kept: at " + rate_text(target) + " already" + shown;
        if (target) return "kept: no cadence from " + rate_text(s.frame_rate_code) + " to " + rate_text(target) + shown;
    }
    if (a.remove_pulldown == 1) {
        if (!r.repeats) return "kept: no repeats to remove" + shown;
        return "kept: one frame rate cannot serve a cadence and video (" + shown_as(r) + ")";
    }
    return "kept" + shown;
}

// Per rewritten field the headers that change and stay, the first pictures, and the runs of
// sequences changed and kept.
class DryRunReport : public StreamObserver {
public:
    static constexpr uint64_t pictures_shown = 8;
    DryRunReport(JobOutcome& to, const JobArguments& job) : to_(to), job_(job) {}
    void sequence(const SequenceValues& s) override { order_.sequence(s); }
    void group(const GroupValues& g) override { order_.group(g); }
    void picture(const PictureValues& stream, const PictureValues& written) override {
        order_.picture(stream, written);
        take();
    }
    void field(const char* name, uint32_t stream, uint32_t written) override {
        FieldTally* t = nullptr;
        for (auto& each : to_.tallies)
            if (each.field == name) t = &each;
        if (!t) t = &to_.tallies.emplace_back(FieldTally{name});
        (stream == written ? t->kept : t->changed) += 1;
    }
    void end() {
        order_.end();
        take();
        sequences_.end();
        take_ranges();
        flush_relabelled();
    }

private:
    void take() {
        for (; !order_.ready.empty(); order_.ready.pop_front()) {
            if (to_.first_pictures.size() < pictures_shown) to_.first_pictures.push_back(order_.ready.front());
            sequences_.add(order_.ready.front());
        }
        take_ranges();
    }
    // Runs, not sequences: neighbouring sequences with the same text make one. Film a removal
    // relabels without a repeat in it, within film whose pull-down it removes between the same
    // rates, is of that film (a cadence skips such groups): it waits for what follows it.
    void take_ranges() {
        for (; !sequences_.ready.empty(); sequences_.ready.pop_front()) {
            PictureRange& r = sequences_.ready.front();
            r.fields.clear();  // not needed here: the job's own flags tell what it did
            JobOutcome::Range range{std::move(r), ""};
            range.what = what_happened(range.pictures, job_);
            if (relabelled(range)) {
                add(relabelled_, std::move(range));
                continue;
            }
            if (!relabelled_.empty() && removed(range) && same_rates(relabelled_.back(), range))
                for (JobOutcome::Range& waiting : relabelled_) waiting.what = range.what;
            flush_relabelled();
            add(to_.ranges, std::move(range));
        }
    }
    bool relabelled(const JobOutcome::Range& range) const {
        const PictureRange& r = range.pictures;
        return job_.remove_pulldown == 1 && !r.sequence.kept_by_removal && !r.repeats && r.rate_changed;
    }
    static bool removed(const JobOutcome::Range& r) { return r.what.rfind("pull-down removed, ", 0) == 0; }
    static bool same_rates(const JobOutcome::Range& x, const JobOutcome::Range& y) {
        const SequenceValues &a = x.pictures.sequence, &b = y.pictures.sequence;
        return a.frame_rate_code == b.frame_rate_code && a.written_frame_rate_code == b.written_frame_rate_code;
    }
    static void add(std::vector<JobOutcome::Range>& to, JobOutcome::Range range) {
        if (!to.empty() && to.back().what == range.what)
            to.back().pictures.extend(range.pictures);
        else
            to.push_back(std::move(range));
    }
    // The film waiting is of the film before it where that is the one whose pull-down is removed.
    void flush_relabelled() {
        if (!relabelled_.empty() && !to_.ranges.empty() && removed(to_.ranges.back()) &&
            same_rates(to_.ranges.back(), relabelled_.front()))
            for (JobOutcome::Range& waiting : relabelled_) waiting.what = to_.ranges.back().what;
        for (JobOutcome::Range& waiting : relabelled_) add(to_.ranges, std::move(waiting));
        relabelled_.clear();
    }
    JobOutcome& to_;
    const JobArguments& job_;
    DisplayOrder order_;
    SequenceRanges sequences_;
    std::vector<JobOutcome::Range> relabelled_;  // film relabelled without a repeat, waiting
};

}  // namespace

void run_dry_job(const JobSettings& settings, JobOutcome& outcome) {
    outcome.dry_run = true;
    const JobArguments job = host_arguments(settings);
    DryRunReport report(outcome, job);
    dry_run(job, report, interrupts, outcome, !settings.json);
    report.end();
}

}  // namespace plughost
