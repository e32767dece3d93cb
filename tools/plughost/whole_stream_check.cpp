#include "whole_stream_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "first_headers.h"
#include "mpeg2/cadence.h"
#include "options.h"
#include "pulldown/headers.h"
#include "stream_reader.h"

namespace plughost {
namespace {

// One sequence header and the pictures up to the next, in coding order.
struct SequencePart {
    SequenceValues values;
    uint64_t first_picture = 0;  // pictures before it
    double start_seconds = 0;    // display time before it
    uint64_t pictures = 0, repeats = 0, interlaced = 0, not_frame_coded = 0;
};

class SequenceTally : public StreamObserver {
public:
    void sequence(const SequenceValues& s) override {
        parts.push_back({s, pictures_, seconds_});
    }
    void group(const GroupValues&) override {}
    void picture(const PictureValues& p, const PictureValues&) override {
        ++pictures_;
        if (parts.empty()) return;
        SequencePart& part = parts.back();
        ++part.pictures;
        part.repeats += p.repeat_first_field;
        part.interlaced += p.progressive_frame == 0;
        part.not_frame_coded += p.picture_structure != 3 || p.frame_pred_frame_dct == 0;
        const double rate = rate_value(part.values.frame_rate_code);
        if (rate > 0) seconds_ += fields_displayed(part.values, p) / (2 * rate);
    }
    std::vector<SequencePart> parts;
    double seconds() const { return seconds_; }
    uint64_t pictures() const { return pictures_; }

private:
    uint64_t pictures_ = 0;
    double seconds_ = 0;
};

std::string seconds_text(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// "pictures 240 to 539, 10.010 s to 20.020 s": where a run of sequences lies (display time from the start).
std::string place(const SequenceTally& t, size_t from, size_t to) {
    const uint64_t end_picture = to + 1 < t.parts.size() ? t.parts[to + 1].first_picture : t.pictures();
    const double end_seconds = to + 1 < t.parts.size() ? t.parts[to + 1].start_seconds : t.seconds();
    return "pictures " + std::to_string(t.parts[from].first_picture) + " to " + std::to_string(end_picture - 1) +
           ", " + seconds_text(t.parts[from].start_seconds) + " to " + seconds_text(end_seconds);
}

// Where the first run of sequences that match lies, and how many runs there are.
template <class Match>
std::string first_run(const SequenceTally& t, Match match, int& runs) {
    std::string where;
    runs = 0;
    for (size_t i = 0; i < t.parts.size();) {
        if (!match(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j + 1 < t.parts.size() && match(j + 1)) ++j;
        if (runs++ == 0) where = place(t, i, j);
        i = j + 1;
    }
    return where;
}

// The most pictures in a row without a repeat that a cadence from the film's rate to a sequence's
// shows; none when no cadence leads there (the rate written would change it).
std::optional<uint64_t> longest_gap(uint32_t film_rate, const SequenceValues& s) {
    const std::optional<mpeg2::Cadence> c = mpeg2::cadence_between(film_rate, s.frame_rate_code, s.progressive_sequence);
    if (!c) return std::nullopt;
    const uint64_t period = c->frame_repeats ? 2ull * c->den : c->den;
    uint64_t gap = 0, longest = 0;
    for (uint64_t n = 0; n < 2 * period; ++n) {
        gap = mpeg2::cadence_picture(*c, n).repeat_first_field ? 0 : gap + 1;
        longest = std::max(longest, gap);
    }
    return longest;
}

// Sequences of video beside the film: runs of sequences that repeat no field, with interlaced
// pictures, or longer than a cadence from the film's rate to theirs goes without a repeat. A short
// run between repeats is film whose cadence skips those groups (24 -> 25 repeats one field in 12).
std::vector<bool> video_parts(const SequenceTally& t, uint32_t film_rate) {
    std::vector<bool> video(t.parts.size(), false);
    const auto quiet = [&](size_t i) { return t.parts[i].values.mpeg2 && t.parts[i].repeats == 0; };
    for (size_t i = 0; i < t.parts.size();) {
        if (!quiet(i)) {
            ++i;
            continue;
        }
        size_t j = i;
        uint64_t pictures = 0, interlaced = 0;
        bool slowed = false;
        for (; j < t.parts.size() && quiet(j); ++j) {
            const SequencePart& p = t.parts[j];
            pictures += p.pictures;
            interlaced += p.interlaced;
            if (!film_rate || p.values.frame_rate_code == film_rate || !p.pictures) continue;
            const std::optional<uint64_t> gap = longest_gap(film_rate, p.values);
            // Reordering moves a picture across a sequence header by up to two.
            slowed = slowed || !gap || pictures > 2 * *gap + 2;
        }
        if (interlaced || slowed) std::fill(video.begin() + i, video.begin() + j, true);
        i = j;
    }
    return video;
}

std::string more_runs(int runs) {
    return runs > 1 ? " and " + std::to_string(runs - 1) + " more part" + (runs > 2 ? "s" : "") + " like it" : "";
}

}  // namespace

std::vector<Refusal> check_whole_stream(const JobSettings& job, const std::atomic<int>& interrupts) {
    std::vector<Refusal> out;
    if (!job.remove_pulldown && job.progressive_sequence != pulldown::Force::set) return out;
    SequenceTally tally;
    // Not read, or interrupted: the job reports the one, the caller the other.
    if (!read_stream(job.input, tally, job.container, job.video, &interrupts).read) return out;
    const std::string in = in_quotes(job.input);

    if (job.remove_pulldown) {
        // The rate the job writes into every sequence; 0 when it keeps each one's.
        const uint32_t target = pulldown::frame_rate_code(pulldown::text_to_double(job.frame_rate.c_str()));
        const std::vector<bool> is_video = video_parts(tally, target);
        const auto film = [&](size_t i) { return tally.parts[i].repeats > 0; };
        const auto video = [&](size_t i) { return is_video[i]; };
        int film_runs = 0, video_runs = 0;
        const std::string film_at = first_run(tally, film, film_runs);
        const std::string video_at = first_run(tally, video, video_runs);
        if (film_runs && video_runs) {
            out.push_back({"hybrid_stream",
                           in + " holds pulled-down film (" + film_at + more_runs(film_runs) +
                               ") beside video through which no cadence runs (" + video_at + more_runs(video_runs) +
                               ", which repeats no field): the removal treats every sequence as film, and that video would come "
                               "out as film" +
                               (target ? " at --frame-rate " + job.frame_rate + ", playing at the film's speed" : ""),
                           "remove pull-down from the film parts alone (cut the video out first), or leave out --remove-pulldown"});
        }
    }
    if (job.progressive_sequence == pulldown::Force::set) {
        const auto coded_interlaced = [&](size_t i) { return tally.parts[i].not_frame_coded > 0; };
        int runs = 0;
        const std::string where = first_run(tally, coded_interlaced, runs);
        if (runs) {
            uint64_t count = 0;
            for (const SequencePart& p : tally.parts) count += p.not_frame_coded;
            out.push_back({"not_frame_coded_in_progressive_sequence",
                           "--progressive-sequence set on " + in + ": " + std::to_string(count) +
                               " of its pictures (" + where + more_runs(runs) +
                               ") are field pictures or coded with frame_pred_frame_dct = 0: MPEG-2 allows only "
                               "progressive frames in a progressive sequence",
                           job.remove_pulldown ? "remove pull-down from the film parts alone, or give "
                                                 "--progressive-sequence clear"
                                               : "leave out --progressive-sequence set"});
        }
    }
    return out;
}

}  // namespace plughost
