#include "whole_stream_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
#include "mpeg2/cadence.h"
#include "pulldown/display_time.h"
#include "pulldown/headers.h"

namespace plughost {
namespace {

using pulldown::PlannedSequence;
using pulldown::SequencePlan;

std::string seconds_text(uint64_t ticks) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(ticks) / pulldown::ticks_per_second);
    return text;
}

// "pictures 240 to 539, 10.010 s to 20.020 s": where a run of sequences lies (display time from the start).
std::string place(const SequencePlan& p, size_t from, size_t to) {
    const PlannedSequence* next = p.at(to + 1);
    const uint64_t end_picture = next ? next->first_picture : p.pictures;
    const uint64_t end_ticks = next ? next->start_ticks : p.display_ticks;
    return "pictures " + std::to_string(p.sequences[from].first_picture) + " to " + std::to_string(end_picture - 1) +
           ", " + seconds_text(p.sequences[from].start_ticks) + " to " + seconds_text(end_ticks);
}

// Where the first run of sequences that match lies, and how many runs there are.
template <class Match>
std::string first_run(const SequencePlan& p, Match match, int& runs) {
    std::string where;
    runs = 0;
    for (size_t i = 0; i < p.sequences.size();) {
        if (!match(p.sequences[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < p.sequences.size() && match(p.sequences[j + 1])) ++j;
        if (runs++ == 0) where = place(p, i, j);
        i = j + 1;
    }
    return where;
}

std::string more_runs(int runs) {
    return runs > 1 ? " and " + std::to_string(runs - 1) + " more part" + (runs > 2 ? "s" : "") + " like it" : "";
}

uint32_t target_rate(const JobSettings& job) {
    return pulldown::frame_rate_code(pulldown::text_to_double(job.frame_rate.c_str()));
}

// Pull-down on MPEG-2 whose first sequence is at the rate the job writes: that sequence is kept.
bool opens_at_target_rate(const JobSettings& job, const StreamStart* start) {
    const uint32_t target = target_rate(job);
    return job.pulldown && start && start->sequence && start->mpeg2 && target && start->frame_rate_code == target;
}

// The first megabyte's reasons that speak of video at the job's rate, which pull-down keeps.
bool opening_reason(const std::string& reason) {
    return reason == "not_film_rate" || reason == "target_rate" || reason == "interlaced";
}
// ...and those about its pictures' flags, which the kept sequences keep too.
bool first_pictures_reason(const std::string& reason) {
    return opening_reason(reason) || reason == "repeats_fields" || reason == "field_pictures" ||
           reason == "repeat_interlaced";
}

// Whether the core gives a sequence a cadence to the job's rate (sequence_headers.cpp's choice),
// with its progressive_sequence as the job writes it.
bool takes_cadence(const JobSettings& job, const PlannedSequence& s, uint32_t target) {
    const bool progressive = job.progressive_sequence == pulldown::Force::set ||
                             (job.progressive_sequence == pulldown::Force::keep && s.shown.progressive_sequence);
    return s.shown.mpeg2 && mpeg2::cadence_between(s.shown.frame_rate_code, target, progressive).has_value();
}

// Pull-down on a file that opens at the job's rate, judged by the whole file: where film takes a
// cadence later on, the first megabyte's video is no reason (it is kept), and the film's own
// pictures are what count; where none does, the refusals stand, said of the whole file.
void judge_whole_pulldown(const JobSettings& job, const SequencePlan& plan, std::vector<Refusal>& refusals) {
    const uint32_t target = target_rate(job);
    uint64_t sequences = 0, pictures = 0, interlaced = 0, repeats = 0;
    bool other_than_film = false, all_at_target = true;
    for (const PlannedSequence& s : plan.sequences) {
        all_at_target = all_at_target && s.shown.frame_rate_code == target;
        if (!takes_cadence(job, s, target)) continue;
        ++sequences;
        pictures += s.shown.pictures;
        interlaced += s.interlaced;
        repeats += s.shown.repeats;
        other_than_film = other_than_film || s.shown.frame_rate_code != 1;
    }
    const std::string in = in_quotes(job.input), rate = frame_rate_text(target);
    if (!sequences) {
        for (Refusal& r : refusals)
            if (r.reason == "not_film_rate" || r.reason == "target_rate") {
                r.problem += all_at_target ? " (the whole file was read: every sequence in it runs at " + rate + ")"
                                           : " (the whole file was read: no sequence in it is at a rate pull-down "
                                             "to " + rate + " starts from)";
                break;
            }
        return;
    }
    // The main job is 3:2 of 23.976 film: another rate's cadence is asked for by --frame-rate.
    if (job.rate_from_preset && other_than_film) return;
    std::erase_if(refusals, [](const Refusal& r) { return first_pictures_reason(r.reason); });
    const std::string of_film = std::to_string(pictures) + " pictures in the " + std::to_string(sequences) +
                                " sequence header" + (sequences > 1 ? "s" : "") + " pull-down to " + rate + " takes";
    if (repeats)
        refusals.push_back({"repeats_fields",
                            in + " already repeats fields (" + std::to_string(repeats) + " of the " + of_film +
                                " have repeat_first_field = 1)",
                            "leave out --pulldown, or take the old flags out first with --remove-pulldown"});
    else if (interlaced)
        refusals.push_back({"interlaced",
                            in + " has interlaced pictures (" + std::to_string(interlaced) + " of the " + of_film +
                                " have progressive_frame = 0)",
                            "leave out --pulldown: pull-down is for progressive film"});
}

}  // namespace

std::shared_ptr<SequencePlan> read_whole_stream(const JobSettings& job, const std::atomic<int>& interrupts) {
    if (!job.remove_pulldown && job.progressive_sequence != pulldown::Force::set) return nullptr;
    return read_stream_plan(job, interrupts);
}

bool pulldown_reads_whole_stream(const JobSettings& job, bool frame_rate_given, const StreamStart* start) {
    if (!opens_at_target_rate(job, start)) return false;
    return std::ranges::any_of(check_job(job, frame_rate_given, start),
                               [](const Refusal& r) { return opening_reason(r.reason); });
}

// The signal handler only counts, so a watcher passes an interrupt on to the read.
std::shared_ptr<SequencePlan> read_stream_plan(const JobSettings& job, const std::atomic<int>& interrupts) {
    pulldown::Settings settings;
    const std::string& in = job.input;
    if (in.size() >= sizeof settings.input_path) return nullptr;
    in.copy(settings.input_path, in.size());
    settings.container = job.container;
    settings.container_video = job.video;
    settings.from_first_sequence = true;  // as the core linked in edits it
    pulldown::WalkState requests;
    std::atomic<bool> read{false};
    std::thread watcher([&] {
        while (!read.load()) {
            if (interrupts.load() > 0) requests.cancel_requested.store(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto plan = std::make_shared<SequencePlan>();
    const pulldown::PlanEnd end = pulldown::plan_sequences(settings, 0, &requests, *plan);
    read.store(true);
    watcher.join();
    return end == pulldown::PlanEnd::made ? plan : nullptr;
}

WholeStream check_whole_stream(const JobSettings& job, std::shared_ptr<SequencePlan> read) {
    WholeStream out;
    // Not read, or interrupted: the job reports the one, the caller the other.
    if (!read || (!job.remove_pulldown && job.progressive_sequence != pulldown::Force::set)) return out;
    pulldown::classify(*read, target_rate(job));
    out.plan = read;
    const SequencePlan& plan = *read;
    // A removal changes only the film it plans; the rest keeps its flags, progressive_sequence too.
    const auto changed = [&](const PlannedSequence& s) {
        return !job.remove_pulldown || s.kind == mpeg2::SequenceKind::film;
    };
    for (const PlannedSequence& s : plan.sequences) out.film_not_frame_coded |= changed(s) && s.not_frame_coded > 0;
    if (job.progressive_sequence == pulldown::Force::set) {
        const auto coded_interlaced = [&](const PlannedSequence& s) { return changed(s) && s.not_frame_coded > 0; };
        int runs = 0;
        const std::string where = first_run(plan, coded_interlaced, runs);
        if (runs) {
            uint64_t count = 0;
            for (const PlannedSequence& s : plan.sequences) count += coded_interlaced(s) ? s.not_frame_coded : 0;
            out.refusals.push_back({"not_frame_coded_in_progressive_sequence",
                                    "--progressive-sequence set on " + in_quotes(job.input) + ": " +
                                        std::to_string(count) + " of its pictures (" + where + more_runs(runs) +
                                        ") are field pictures or coded with frame_pred_frame_dct = 0: MPEG-2 allows "
                                        "only progressive frames in a progressive sequence",
                                    job.remove_pulldown ? "give --progressive-sequence clear"
                                                        : "leave out --progressive-sequence set"});
        }
    }
    return out;
}

std::vector<Refusal> job_refusals(JobSettings& job, bool frame_rate_given, const StreamStart* start,
                                  std::shared_ptr<pulldown::SequencePlan> whole_read) {
    std::vector<Refusal> refusals = check_job(job, frame_rate_given, start);
    if (!whole_read) return refusals;
    if (opens_at_target_rate(job, start)) judge_whole_pulldown(job, *whole_read, refusals);
    WholeStream whole = check_whole_stream(job, whole_read);
    if (job.remove_pulldown && whole.plan) {
        job.plan = whole.plan;
        if (!whole.film_not_frame_coded)
            std::erase_if(refusals, [](const Refusal& r) { return r.reason == "progressive_not_frame_coded"; });
    }
    for (Refusal& r : whole.refusals) refusals.push_back(std::move(r));
    return refusals;
}

}  // namespace plughost
