#include "flags_ranges.h"

#include <cstdio>

#include "json.h"

namespace plughost {
namespace {

constexpr uint32_t film_code = 1, main_target = 4;  // the main job: 23.976 film to 29.97

std::string seconds_range(double start, double end) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f-%.3f s", start, end);
    return text;
}

std::string cadence_name(const mpeg2::Cadence& c, uint32_t from, uint32_t to) {
    return c == mpeg2::three_two ? "3:2" : rate_text(from) + " -> " + rate_text(to);
}

}  // namespace

void KindRanges::add(PictureRange sequence) {
    Sequence s{std::move(sequence), std::nullopt};
    const SequenceValues& v = s.range.sequence;
    if (s.range.repeats) s.cadence = mpeg2::cadence_seen(s.range.fields, v.frame_rate_code, v.progressive_sequence == 1);
    s.range.fields = {};
    sequences_.push_back(std::move(s));
}

std::string KindRanges::main_job_refused() const {
    if (sequences_.empty()) return "";
    const SequenceValues& first = sequences_.front().range.sequence;
    if (!first.mpeg2) return "the stream is MPEG-1";
    if (first.frame_rate_code != film_code)
        return "the stream starts at " + rate_text(first.frame_rate_code) + ", not 23.976 (plughost pulldown names its --frame-rate choices)";
    return "";
}

std::vector<KindRange> KindRanges::runs() const {
    std::vector<mpeg2::SequenceShown> shown;
    uint32_t film = 0;  // the rate a removal gives the film back: the first cadence's
    for (const Sequence& s : sequences_) {
        const PictureRange& r = s.range;
        shown.push_back({r.sequence.frame_rate_code, r.sequence.progressive_sequence == 1, r.sequence.mpeg2, r.pictures,
                         r.repeats, r.longest_quiet, r.interlaced_coded});
        if (!film && s.cadence) film = s.cadence->from_frame_rate_code;
    }
    const std::vector<mpeg2::SequenceKind> kinds = mpeg2::sequence_kinds(shown, film);
    std::vector<KindRange> runs;
    for (size_t i = 0; i < sequences_.size(); ++i) {
        const Sequence& s = sequences_[i];
        const PictureRange& r = s.range;
        const uint32_t code = r.sequence.frame_rate_code;
        const std::string rate = rate_text(code);
        KindRange k{r, "", {}, {}};
        // What the stream shows there.
        if (!r.sequence.mpeg2)
            k.kind = "MPEG-1, " + rate;
        else if (kinds[i] == mpeg2::SequenceKind::mixed)
            k.kind = "a cadence mixed with video, " + rate;
        else if (s.cadence && s.cadence->cadence.frame_repeats)
            k.kind = "film, frame repeats of " + rate_text(s.cadence->from_frame_rate_code) + " -> " + rate;
        else if (s.cadence)
            k.kind = "film, " + cadence_name(s.cadence->cadence, s.cadence->from_frame_rate_code, code) +
                     " soft pull-down (" + rate_text(s.cadence->from_frame_rate_code) + " film at " + rate + ")";
        else if (r.repeats)
            k.kind = "repeats without a cadence, " + rate;
        else if (r.interlaced || r.field_pictures)
            k.kind = "interlaced video, " + rate;
        else
            k.kind = "progressive without repeats, " + rate;
        // The main job's rule per sequence: the cadence to 29.97 from the sequence's own rate, in a
        // sequence whose progressive_sequence it clears; a sequence no cadence reaches keeps its flags.
        if (!r.sequence.mpeg2)
            k.main_job = {false, "kept (MPEG-1)"};
        else if (const auto c = mpeg2::cadence_between(code, main_target, false))
            k.main_job = {true, cadence_name(*c, code, main_target) + " added"};
        else if (code == main_target)
            k.main_job = {false, "kept (at 29.97 already)"};
        else
            k.main_job = {false, "kept (no cadence from " + rate + " to 29.97)"};
        // A removal's: film through which a cadence runs is cleared and gets the film's rate back.
        if (!r.sequence.mpeg2)
            k.removal = {false, "kept (MPEG-1)"};
        else if (kinds[i] == mpeg2::SequenceKind::video)
            k.removal = {false, "kept (video without a cadence)"};
        else if (kinds[i] == mpeg2::SequenceKind::mixed)
            k.removal = {false, "kept (one frame rate cannot serve a cadence and video)"};
        else if (r.repeats && film)
            k.removal = {true, code == film ? "repeats cleared" : "repeats cleared, back to " + rate_text(film)};
        else if (film && code != film)
            k.removal = {true, "back to " + rate_text(film)};
        else
            k.removal = {false, "kept (nothing to remove)"};
        if (!runs.empty() && runs.back().kind == k.kind && runs.back().main_job == k.main_job &&
            runs.back().removal == k.removal)
            runs.back().pictures.extend(r);
        else
            runs.push_back(std::move(k));
    }
    return runs;
}

void print_kind_ranges(const KindRanges& ranges) {
    const std::vector<KindRange> runs = ranges.runs();
    if (runs.empty()) return;
    const std::string refused = ranges.main_job_refused();
    if (!refused.empty()) std::printf("main job          refused: %s\n", refused.c_str());
    std::puts("ranges            in display order, time codes from the groups'; what the main job and a removal do:");
    for (const KindRange& k : runs) {
        const PictureRange& r = k.pictures;
        char pictures[64];
        std::snprintf(pictures, sizeof pictures, "%llu-%llu", static_cast<unsigned long long>(r.first_picture),
                      static_cast<unsigned long long>(r.first_picture + r.pictures - 1));
        const std::string codes = time_code_range(r.first_time_code, r.last_time_code);
        const std::string main_job = refused.empty() ? "main job " + k.main_job.what + "; " : "";
        std::printf("  pictures %-11s %-16s %s  %s: %sremoval %s\n", pictures, seconds_range(r.start, r.end).c_str(),
                    codes.empty() ? "no time codes" : codes.c_str(), k.kind.c_str(), main_job.c_str(),
                    k.removal.what.c_str());
    }
}

void json_kind_ranges(Json& j, const KindRanges& ranges) {
    const std::string refused = ranges.main_job_refused();
    refused.empty() ? j.null("main_job_refused") : j.field("main_job_refused", refused);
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
