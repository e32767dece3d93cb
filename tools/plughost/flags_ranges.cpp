#include "flags_ranges.h"

#include <algorithm>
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

void KindRanges::add(PictureRange sequence) { sequences_.push_back(std::move(sequence)); }

std::string KindRanges::main_job_refused() const {
    if (sequences_.empty()) return "";
    const SequenceValues& first = sequences_.front().sequence;
    if (!first.mpeg2) return "the stream is MPEG-1";
    if (first.frame_rate_code != film_code)
        return "the stream starts at " + rate_text(first.frame_rate_code) + ", not 23.976 (plughost pulldown names its --frame-rate choices)";
    return "";
}

namespace {

// The cadence the stream's film keeps to, from the fields of every sequence with repeats at the rate
// of the first one: what a removal gives the film back (a short sequence alone would fit several).
std::optional<mpeg2::CadenceSeen> film_cadence(const std::vector<PictureRange>& sequences) {
    const auto first = std::find_if(sequences.begin(), sequences.end(), [](const PictureRange& r) { return r.repeats > 0; });
    if (first == sequences.end()) return std::nullopt;
    const SequenceValues& v = first->sequence;
    std::vector<uint8_t> fields;
    for (const PictureRange& r : sequences)
        if (r.repeats && r.sequence.frame_rate_code == v.frame_rate_code && r.sequence.progressive_sequence == v.progressive_sequence)
            fields.insert(fields.end(), r.fields.begin(), r.fields.end());
    return mpeg2::cadence_seen(fields, v.frame_rate_code, v.progressive_sequence == 1);
}

// Whether film of sequence i without a repeat lies inside film with repeats at its rate: the
// groups a cadence skips (24 -> 25 repeats one field in 12 pictures).
bool inside_film(const std::vector<PictureRange>& seq, const std::vector<mpeg2::SequenceKind>& kinds, size_t i) {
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

// The main job's rule per sequence: the cadence to 29.97 from the sequence's own rate, in a sequence
// whose progressive_sequence it clears; a sequence no cadence reaches keeps its flags.
RangeAction main_job_action(const PictureRange& r) {
    const uint32_t code = r.sequence.frame_rate_code;
    if (!r.sequence.mpeg2) return {false, "kept (MPEG-1)"};
    if (const auto c = mpeg2::cadence_between(code, main_target, false)) return {true, cadence_name(*c, code, main_target) + " added"};
    if (code == main_target) return {false, "kept (at 29.97 already)"};
    return {false, "kept (no cadence from " + rate_text(code) + " to 29.97)"};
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
    if (film && r.repeats) return {true, "repeats cleared"};
    return {false, "kept (nothing to remove)"};
}

}  // namespace

std::vector<KindRange> KindRanges::runs() const {
    const std::optional<mpeg2::CadenceSeen> seen = film_cadence(sequences_);
    const uint32_t film = seen ? seen->from_frame_rate_code : 0;
    std::vector<mpeg2::SequenceShown> shown;
    for (const PictureRange& r : sequences_)
        shown.push_back({r.sequence.frame_rate_code, r.sequence.progressive_sequence == 1, r.sequence.mpeg2, r.pictures,
                         r.repeats, r.longest_quiet, r.interlaced_coded});
    const std::vector<mpeg2::SequenceKind> kinds = mpeg2::sequence_kinds(shown, film);
    std::vector<KindRange> runs;
    for (size_t i = 0; i < sequences_.size(); ++i) {
        const PictureRange& r = sequences_[i];
        const bool inside = inside_film(sequences_, kinds, i);
        KindRange k{r, kind_text(r, kinds[i], film, inside), main_job_action(r), removal_action(r, kinds[i], film, inside)};
        k.pictures.fields.clear();
        if (!runs.empty() && runs.back().kind == k.kind && runs.back().main_job == k.main_job &&
            runs.back().removal == k.removal)
            runs.back().pictures.extend(k.pictures);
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
