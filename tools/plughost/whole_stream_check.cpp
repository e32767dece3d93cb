#include "whole_stream_check.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "commands.h"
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

}  // namespace

// The signal handler only counts, so a watcher passes an interrupt on to the read.
std::shared_ptr<SequencePlan> read_whole_stream(const JobSettings& job, const std::atomic<int>& interrupts) {
    if (!job.remove_pulldown && job.progressive_sequence != pulldown::Force::set) return nullptr;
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
    pulldown::classify(*read, pulldown::frame_rate_code(pulldown::text_to_double(job.frame_rate.c_str())));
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
