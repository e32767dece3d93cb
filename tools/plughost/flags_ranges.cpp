#include "flags_ranges.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "job_checks.h"
#include "job_settings.h"
#include "whole_stream_check.h"
#include "json.h"
#include "pulldown/headers.h"
#include "pulldown/sequence_plan.h"

namespace plughost {
namespace {

std::string cadence_name(const mpeg2::Cadence& c, uint32_t from, uint32_t to) {
    return c == mpeg2::three_two ? "3:2" : rate_text(from) + " -> " + rate_text(to);
}

// Whether film of sequence i without a repeat lies inside film with repeats at its rate: the
// groups a cadence skips (24 -> 25 repeats one field in 12 pictures).
bool inside_film(const std::deque<PictureRange>& seq, const std::vector<mpeg2::SequenceKind>& kinds, size_t i) {
    const auto alike = [&](size_t j) {
        return kinds[j] == mpeg2::SequenceKind::film && seq[j].sequence.frame_rate_code == seq[i].sequence.frame_rate_code;
    };
    for (size_t j = i; j-- > 0 && alike(j);)
        if (seq[j].repeats) return true;
    for (size_t j = i + 1; j < seq.size() && alike(j); ++j)
        if (seq[j].repeats) return true;
    return false;
}

// What the stream shows in a sequence of a kind: film is named by the cadence from the film's rate
// to the sequence's, which the film around it keeps to even where it holds no repeat itself.
std::string kind_text(const PictureRange& r, mpeg2::SequenceKind kind, uint32_t film, bool inside_film) {
    const uint32_t code = r.sequence.frame_rate_code;
    const std::string rate = rate_text(code);
    if (!r.sequence.mpeg2) return "MPEG-1, " + rate;
    if (kind == mpeg2::SequenceKind::mixed) return "a cadence mixed with video, " + rate;
    std::optional<mpeg2::Cadence> c;
    uint32_t from = film;
    if (kind == mpeg2::SequenceKind::film && film && (r.repeats || inside_film))
        c = mpeg2::cadence_between(film, code, r.sequence.progressive_sequence == 1);
    if (!c && r.repeats)
        if (const auto seen = mpeg2::cadence_seen(r.fields, code, r.sequence.progressive_sequence == 1))
            c = seen->cadence, from = seen->from_frame_rate_code;
    if (c && c->frame_repeats) return "film, frame repeats of " + rate_text(from) + " -> " + rate;
    if (c) return "film, " + cadence_name(*c, from, code) + " soft pull-down (" + rate_text(from) + " film at " + rate + ")";
    if (r.repeats) return "repeats without a cadence, " + rate;
    if (r.interlaced || r.field_pictures) return "interlaced video, " + rate;
    return "progressive without repeats, " + rate;
}

// Pull-down's rule per sequence (the editor's choose_cadence): the cadence from the sequence's own
// rate to the job's, in the progressive_sequence the job writes; a sequence no cadence reaches keeps
// its flags.
RangeAction pulldown_action(const PictureRange& r, const JobSettings& job) {
    const uint32_t code = r.sequence.frame_rate_code;
    const uint32_t target = pulldown::frame_rate_code(pulldown::text_to_double(job.frame_rate.c_str()));
    const bool progressive = job.progressive_sequence == pulldown::Force::keep
                                 ? r.sequence.progressive_sequence == 1
                                 : job.progressive_sequence == pulldown::Force::set;
    if (!r.sequence.mpeg2) return {false, "kept (MPEG-1)"};
    if (!target) return {true, "3:2 added"};
    if (const auto c = mpeg2::cadence_between(code, target, progressive))
        return {true, (c->frame_repeats ? "frame repeats " : "") + cadence_name(*c, code, target) + " added"};
    if (code == target) return {false, "kept (at " + rate_text(target) + " already)"};
    return {false, "kept (no cadence from " + rate_text(code) + " to " + rate_text(target) + ")"};
}

// A removal's: film through which a cadence runs is cleared and gets the film's rate back.
RangeAction removal_action(const PictureRange& r, mpeg2::SequenceKind kind, uint32_t film, bool inside_film) {
    const uint32_t code = r.sequence.frame_rate_code;
    if (!r.sequence.mpeg2) return {false, "kept (MPEG-1)"};
    if (kind == mpeg2::SequenceKind::video) return {false, "kept (video without a cadence)"};
    if (kind == mpeg2::SequenceKind::mixed) return {false, "kept (one frame rate cannot serve a cadence and video)"};
    if (film && code != film && !r.repeats && !inside_film)
        return {true, "frame rate " + rate_text(code) + " -> " + rate_text(film) + " (no repeats to clear)"};
    if (film && code != film) return {true, "pull-down removed, back to " + rate_text(film)};
    if (r.repeats) return {true, "repeats cleared"};
    return {false, "kept (nothing to remove)"};
}

// A job's settings as `plughost pulldown FILE [OPTION]` fills them in, and why it would refuse;
// plan: the stream's, which a removal classifies for its film rate.
std::string refused(JobSettings& job, const std::string& file, const StreamStart* start,
                    std::shared_ptr<pulldown::SequencePlan> plan) {
    job.input = file;
    job.mid_stream = start && start->lead_bytes > 0;
    apply_presets(job, start, plan.get());
    const std::vector<Refusal> refusals = job_refusals(job, false, start, plan);
    if (refusals.empty()) return "";
    // Said of the stream, whatever path it was read from.
    std::string problem = refusals.front().problem;
    for (size_t at; (at = problem.find(in_quotes(file))) != std::string::npos;)
        problem.replace(at, in_quotes(file).size(), "the stream");
    return problem;
}

}  // namespace

void KindRanges::add(PictureRange sequence) {
    // The fields each frame shows name a cadence only where some repeat: the rest need not be kept.
    if (!sequence.repeats) sequence.fields = {};
    sequences_.push_back(std::move(sequence));
}

void KindRanges::decide(const std::string& file, const StreamStart* start, container::Kind kind,
                        container::VideoChoice video) {
    // The core's plan of the stream, from the same counts its own read before a removal takes.
    pulldown::SequencePlan plan;
    for (const PictureRange& r : sequences_) {
        pulldown::PlannedSequence p;
        p.shown = {.frame_rate_code = r.sequence.frame_rate_code,
                   .progressive_sequence = r.sequence.progressive_sequence == 1,
                   .mpeg2 = r.sequence.mpeg2,
                   .pictures = r.pictures,
                   .repeats = r.repeats,
                   .fields = r.shown_fields,
                   .longest_quiet = r.longest_quiet,
                   .interlaced_coded = r.interlaced_coded};
        p.first_picture = r.first_picture;
        p.not_frame_coded = r.not_frame_coded;
        p.interlaced = r.interlaced;
        plan.sequences.push_back(p);
        plan.pictures += r.pictures;
    }
    pulldown::classify(plan, 0);  // as read before the presets
    JobSettings main_job, removal;
    main_job.container = removal.container = kind;
    main_job.video = removal.video = video;
    removal.remove_pulldown = true;
    removal.given = {"--remove-pulldown"};
    main_job_refused_ = refused(main_job, file, start, std::make_shared<pulldown::SequencePlan>(plan));
    const auto removal_plan = std::make_shared<pulldown::SequencePlan>(plan);
    removal_refused_ = refused(removal, file, start, removal_plan);
    // The removal's film rate, and its plan classified for it.
    const uint32_t film = pulldown::frame_rate_code(pulldown::text_to_double(removal.frame_rate.c_str()));
    std::vector<mpeg2::SequenceKind> kinds;
    for (const pulldown::PlannedSequence& p : removal_plan->sequences) kinds.push_back(p.kind);
    runs_.clear();
    for (size_t i = 0; i < sequences_.size(); ++i) {
        const PictureRange& r = sequences_[i];
        const bool inside = inside_film(sequences_, kinds, i);
        KindRange k{r, kind_text(r, kinds[i], film, inside), pulldown_action(r, main_job),
                    removal_action(r, kinds[i], film, inside)};
        k.pictures.fields.clear();
        if (!runs_.empty() && runs_.back().kind == k.kind && runs_.back().main_job == k.main_job &&
            runs_.back().removal == k.removal)
            runs_.back().pictures.extend(k.pictures);
        else
            runs_.push_back(std::move(k));
    }
}

void print_kind_ranges(const KindRanges& ranges) {
    const std::vector<KindRange>& runs = ranges.runs();
    if (runs.empty()) return;
    const std::string& refused = ranges.main_job_refused();
    if (!refused.empty()) std::printf("main job          refused: %s\n", refused.c_str());
    if (!ranges.removal_refused().empty()) std::printf("removal           refused: %s\n", ranges.removal_refused().c_str());
    std::puts("ranges            in display order, time codes from the groups'; what the main job and a removal do:");
    for (const KindRange& k : runs) {
        const PictureRange& r = k.pictures;
        const std::string codes = time_code_range(r.first_time_code, r.last_time_code);
        const std::string main_job = refused.empty() ? "main job " + k.main_job.what + "; " : "";
        const std::string removal = ranges.removal_refused().empty() ? "removal " + k.removal.what : "";
        std::printf("  pictures %-11s %-16s %s  %s: %s%s\n", picture_numbers(r).c_str(),
                    seconds_range(r.start, r.end).c_str(), codes.empty() ? "no time codes" : codes.c_str(),
                    k.kind.c_str(), main_job.c_str(), removal.c_str());
    }
}

void json_kind_ranges(Json& j, const KindRanges& ranges) {
    const auto text_or_null = [&j](const char* key, const std::string& text) { text.empty() ? j.null(key) : j.field(key, text); };
    text_or_null("main_job_refused", ranges.main_job_refused());
    text_or_null("removal_refused", ranges.removal_refused());
    j.begin_array("ranges");
    for (const KindRange& k : ranges.runs()) {
        const PictureRange& r = k.pictures;
        j.begin_object().field("first_picture", r.first_picture).field("last_picture", r.first_picture + r.pictures - 1);
        j.begin_object("display_time").field("start", r.start).field("end", r.end).end();
        if (r.first_time_code && r.last_time_code)
            j.begin_array("time_codes").value(time_code_text(*r.first_time_code)).value(time_code_text(*r.last_time_code)).end();
        else
            j.null("time_codes");
        j.field("kind", k.kind);
        j.begin_object("main_job").field("changes", k.main_job.changes).field("what", k.main_job.what).end();
        j.begin_object("removal").field("changes", k.removal.changes).field("what", k.removal.what).end();
        j.end();
    }
    j.end();
}

}  // namespace plughost
