// The pre-flight checks: the first megabyte read and sniffed, its headers read from those bytes
// with the editor's syntax of each (never a byte past them, however far the first picture lies),
// and the reasons to refuse a job found from them.
#include "pulldown/preflight.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>

#include "container/demux.h"
#include "mpeg2/bit_reader.h"
#include "mpeg2/display.h"
#include "mpeg2/frame_rates.h"
#include "mpeg2/headers.h"
#include "mpeg2/start_code_scan.h"
#include "mpeg2/start_codes.h"
#include "mpeg2/time_code.h"
#include "platform/file.h"
#include "pulldown/container_io.h"
#include "pulldown/headers.h"

namespace pulldown {
namespace {

using Bytes = std::vector<unsigned char>;
using Syntax = mpeg2::Syntax<mpeg2::BitReader>;
namespace code = mpeg2::start_code;

// Offsets of the byte after each 00 00 01, found with the shared start-code search.
std::vector<size_t> start_codes(const Bytes& d) {
    std::vector<size_t> at;
    for (size_t pos = 0; pos < d.size();) {
        const size_t k = mpeg2::find_prefix_end(d.data() + pos, d.size() - pos, 0);
        const size_t value = pos + k + 1;
        if (value >= d.size()) break;
        at.push_back(value);
        pos = value;
    }
    return at;
}

bool begins(const Bytes& d, size_t at, const char* text) {
    const size_t n = std::strlen(text);
    return d.size() >= at + n && std::memcmp(d.data() + at, text, n) == 0;
}

// Printable ASCII or UTF-8 with its control characters of text; a sequence cut by the end counts.
bool looks_like_text(const Bytes& d) {
    const size_t n = d.size() < 4096 ? d.size() : 4096;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char b = d[i];
        if (b < 0x80) {
            if ((b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f') || b == 0x7F) return false;
            continue;
        }
        const size_t more = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
        if (!more) return false;
        for (size_t k = 1; k <= more; ++k)
            if (i + k < d.size() && (d[i + k] & 0xC0) != 0x80) return false;
        i += more;
    }
    return n > 0;
}

Content content_of(const Bytes& d, const std::vector<size_t>& codes) {
    if (d.empty()) return Content::empty;
    if (begins(d, 0, "RIFF") && begins(d, 8, "WAVE")) return Content::wav;
    if (begins(d, 0, "RIFF") && begins(d, 8, "AVI ")) return Content::avi;
    if (begins(d, 4, "ftyp")) return Content::mp4;
    if (begins(d, 0, "\x1A\x45\xDF\xA3")) return Content::matroska;
    switch (container::detect(d.data(), d.size())) {
        case container::Kind::program: return Content::program_stream;
        case container::Kind::transport:
        case container::Kind::transport_m2ts: return Content::transport_stream;
        default: break;
    }
    if (looks_like_text(d)) return Content::text;
    if (!codes.empty() && (d[codes[0]] <= code::slice_last || d[codes[0]] == code::group))
        return Content::video_not_at_sequence;
    return Content::no_video_sequence;
}

// The headers of the bytes read, start code by start code, with the editor's syntax of each
// (mpeg2/headers.h). A header cut by the end of the bytes is not read. A sequence's values are the
// first sequence header's, whatever follows it; an MPEG-2 picture counts with its coding extension,
// and only in a stream whose first sequence is MPEG-2 (an MPEG-1 picture has no flags).
void read_headers(const Bytes& d, const std::vector<size_t>& codes, FirstHeaders& h) {
    int sequences = 0;
    uint32_t frame_rate_code = 0;  // of the current sequence
    bool mpeg2_now = false, after_sequence = false, picture_open = false;
    uint32_t temporal_reference = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        const size_t at = codes[i];
        const size_t end = i + 1 < codes.size() ? codes[i + 1] - 3 : d.size();
        // The header from its start code's value byte to the next prefix.
        const size_t bytes = end > at + 1 ? end - at : 1;
        mpeg2::BitReader r{std::span<const unsigned char>(d.data() + at, bytes)};
        Syntax c{r};
        const auto whole = [&] { return r.bit <= bytes * 8; };
        const uint32_t value = d[at];
        const bool follows_sequence = after_sequence;
        after_sequence = false;
        if (value == code::sequence_header) {
            const mpeg2::SequenceHeader s = mpeg2::sequence_header(c, mpeg2::keep_all);
            if (!whole()) return;
            frame_rate_code = s.frame_rate_code;
            if (++sequences == 1) {
                h.horizontal_size_value = s.horizontal_size_value;
                h.vertical_size_value = s.vertical_size_value;
                h.aspect_ratio_information = s.aspect_ratio_information;
                h.frame_rate_code = s.frame_rate_code;
            }
            mpeg2_now = false;
            after_sequence = true;
            picture_open = false;
        } else if (value == code::extension) {
            if (bytes < 2) return;
            read_bits(r, 8);  // extension_start_code value; the syntax is entered at the identifier
            const uint32_t id = peek_bits(r, 4);
            if (id == mpeg2::extension_id::sequence && follows_sequence) {
                const mpeg2::SequenceExtension e = mpeg2::sequence_extension(c, mpeg2::keep_all);
                if (!whole()) return;
                mpeg2_now = true;
                if (sequences == 1) {
                    h.mpeg2 = true;
                    h.progressive_sequence = e.progressive_sequence == 1;
                }
            } else if (id == mpeg2::extension_id::picture_coding && picture_open) {
                const mpeg2::PictureCodingExtension e = mpeg2::picture_coding_extension(c, mpeg2::keep_all);
                if (!whole()) return;
                const PictureFlags p{.group = static_cast<uint32_t>(h.groups),
                                     .temporal_reference = temporal_reference,
                                     .picture_structure = e.picture_structure,
                                     .top_field_first = e.top_field_first,
                                     .repeat_first_field = e.repeat_first_field,
                                     .progressive_frame = e.progressive_frame,
                                     .frame_pred_frame_dct = e.frame_pred_frame_dct,
                                     .frame_rate_code = frame_rate_code};
                picture_open = false;
                if (h.mpeg2) {
                    ++h.pictures;
                    h.interlaced_pictures += p.progressive_frame == 0;
                    h.repeating_pictures += p.repeat_first_field == 1;
                    h.picture_flags.push_back(p);
                }
            }
        } else if (value == code::group) {
            const mpeg2::GroupOfPicturesHeader g = mpeg2::group_of_pictures_header(c, mpeg2::keep_all);
            if (!whole()) return;
            if (mpeg2::unpack(g.time_code) != mpeg2::TimeCode{}) h.time_codes = true;
            if (!h.first_time_code) h.first_time_code = g.time_code;
            ++h.groups;
            picture_open = false;
        } else if (value == code::picture) {
            const mpeg2::PictureHeader p = mpeg2::picture_header(c);
            if (!whole()) return;
            temporal_reference = p.temporal_reference;
            picture_open = mpeg2_now;
        }
    }
}

}  // namespace

FirstHeaders read_first_headers(const char* path, const std::atomic<int>* interrupt, container::Kind kind,
                                container::VideoChoice video) {
    FirstHeaders h;
    // A named pipe is not read ahead: opening it would wait for a writer, reading it take its bytes.
    std::error_code ignored;
    if (std::filesystem::is_fifo(path, ignored)) return h;
    platform::File file = platform::File::open_read_shared(path);
    if (!file.valid()) return h;
    // Read in pieces, so that a request to stop is answered at once on a slow device.
    Bytes d(first_headers_span);
    const bool in_container = kind != container::Kind::elementary && kind != container::Kind::unknown;
    size_t have = 0;
    if (in_container) {
        have = read_container_video(file, kind, video, d.data(), d.size());
    } else {
        while (have < d.size()) {
            if (interrupt && interrupt->load()) {
                h.interrupted = true;
                return h;
            }
            const uint32_t want = static_cast<uint32_t>(std::min<size_t>(d.size() - have, 64 * 1024));
            uint32_t got = 0;
            if (!file.read(d.data() + have, want, got) || got == 0) break;
            have += got;
        }
    }
    d.resize(have);
    file.close();
    std::vector<size_t> codes = start_codes(d);
    if (codes.empty() || d[codes[0]] != code::sequence_header) {
        h.content = content_of(d, codes);
        // Video cut mid-stream: its headers from the first sequence header on.
        const auto first = std::find_if(codes.begin(), codes.end(), [&](size_t at) { return d[at] == code::sequence_header; });
        if (h.content != Content::video_not_at_sequence || first == codes.end()) return h;
        h.lead_bytes = *first - 3;
        h.lead_pictures = static_cast<int>(std::count_if(codes.begin(), first, [&](size_t at) { return d[at] == code::picture; }));
        codes.erase(codes.begin(), first);
    }
    h.sequence = true;
    h.content = Content::video_sequence;
    read_headers(d, codes, h);
    return h;
}

std::optional<uint32_t> film_rate(const FirstHeaders& h) {
    if (h.picture_flags.empty() || h.repeating_pictures == 0) return std::nullopt;
    std::vector<PictureFlags> shown = h.picture_flags;
    // The last group may be cut by the end of the megabyte; its order is not known whole.
    const uint32_t last = shown.back().group;
    if (last > 0) std::erase_if(shown, [&](const PictureFlags& p) { return p.group == last; });
    std::stable_sort(shown.begin(), shown.end(), [](const PictureFlags& a, const PictureFlags& b) {
        return a.group != b.group ? a.group < b.group : a.temporal_reference < b.temporal_reference;
    });
    for (const PictureFlags& p : shown)
        if (p.progressive_frame != 1 || p.picture_structure != mpeg2::frame_picture) return std::nullopt;
    // Of the cadences that lead to the stream's rate, one that every picture keeps to.
    std::vector<uint8_t> fields;
    for (const PictureFlags& p : shown)
        fields.push_back(static_cast<uint8_t>(mpeg2::fields_displayed(true, h.progressive_sequence, p.picture_structure,
                                                                      p.top_field_first, p.repeat_first_field)));
    const std::optional<mpeg2::CadenceSeen> seen = mpeg2::cadence_seen(fields, h.frame_rate_code, h.progressive_sequence);
    if (!seen || seen->breaks) return std::nullopt;
    return seen->from_frame_rate_code;
}

bool soft_film(const FirstHeaders& h) { return film_rate(h).has_value(); }

uint32_t aspect_code_for(DisplayRatio ratio, const FirstHeaders* h) {
    if (ratio == DisplayRatio::none) return 0;
    if (!h || !h->sequence || h->mpeg2) return static_cast<uint32_t>(ratio);  // table 6-3's order
    // MPEG-1's pixel shapes (ISO/IEC 11172-2): 3 and 8 for 625 lines, 6 and 12 for 525.
    const uint32_t lines = h->vertical_size_value;
    const bool line625 = lines == 288 || lines == 576 ||
                         (lines != 240 && lines != 480 && (h->frame_rate_code == 3 || h->frame_rate_code == 6));
    switch (ratio) {
        case DisplayRatio::square: return 1;
        case DisplayRatio::sixteen_nine: return line625 ? 3 : 6;
        case DisplayRatio::four_three: return line625 ? 8 : 12;
        default: return 0;
    }
}

std::vector<Reason> preflight(const JobRequest& job, const FirstHeaders* s) {
    std::vector<Reason> out;
    if (job.pulldown && job.remove_pulldown) return {{ReasonCode::both_pulldown}};  // whatever the stream
    if (s && !s->sequence) return {{ReasonCode::no_video_sequence, s->content}};
    const bool mpeg1 = s && !s->mpeg2;
    if (mpeg1 && job.pulldown) out.push_back({ReasonCode::mpeg1_pulldown});
    if (mpeg1 && job.aspect_ratio != DisplayRatio::none) {
        const uint32_t a = aspect_code_for(job.aspect_ratio, s);
        if (a < 1 || a > 4) out.push_back({.code = ReasonCode::mpeg1_aspect, .aspect_code = a});
    }
    if (mpeg1) return out;

    // What the job writes into the flags of a picture (of the stream's, or of none when unknown), by
    // the editor's own rules: the cadence the first sequence takes, and what each picture may take.
    const bool out_progressive_sequence =
        job.progressive_sequence == Force::set || (job.progressive_sequence == Force::keep && s && s->progressive_sequence);
    const uint32_t target = frame_rate_code(text_to_double(job.frame_rate.c_str()));
    const uint32_t source = s ? s->frame_rate_code : 1;  // unread (a pipe): taken for film
    Settings settings;
    settings.apply_pulldown = job.pulldown;
    settings.remove_pulldown = job.remove_pulldown;
    settings.field_order = job.field_order;
    settings.progressive_frame = job.progressive_frame;
    StreamValues values;
    values.progressive_sequence = out_progressive_sequence;
    values.cadence = target ? mpeg2::cadence_between(source, target, out_progressive_sequence) : mpeg2::three_two;
    // A picture's place in the cadence is not known here: every place of one period is tried.
    const uint64_t period = !job.pulldown || !values.cadence ? 1
                            : values.cadence->frame_repeats ? 2 * values.cadence->den
                                                            : values.cadence->den;
    const auto written = [&](const PictureFlags& p, uint64_t index) {
        values.picture_structure = p.picture_structure;
        values.gop_start_frames = static_cast<double>(index);
        values.temporal_reference = 0;
        const PictureContext context = picture_context(settings, values, p.frame_pred_frame_dct);
        PictureFlags w = p;
        w.top_field_first = top_field_first_rule(settings, context).value_or(p.top_field_first);
        w.repeat_first_field = repeat_first_field_rule(settings, context).value_or(p.repeat_first_field);
        w.progressive_frame = progressive_frame_rule(settings, context).value_or(p.progressive_frame);
        return w;
    };
    std::vector<PictureFlags> pictures = s ? s->picture_flags : std::vector<PictureFlags>{};
    if (pictures.empty()) pictures.push_back({.top_field_first = 0, .repeat_first_field = 0, .progressive_frame = 1});
    int top_without_repeat = 0, repeat_on_interlaced = 0, field_pictures = 0, not_frame_coded = 0;
    for (const PictureFlags& p : pictures) {
        bool top = false, repeat = false;
        for (uint64_t index = 0; index < period; ++index) {
            const PictureFlags w = written(p, index);
            top = top || (w.top_field_first == 1 && w.repeat_first_field == 0);
            repeat = repeat || (w.repeat_first_field == 1 && w.progressive_frame == 0);
        }
        top_without_repeat += top;
        repeat_on_interlaced += repeat;
        field_pictures += p.picture_structure != mpeg2::frame_picture;
        not_frame_coded += p.picture_structure != mpeg2::frame_picture || p.frame_pred_frame_dct == 0;
    }
    const int counted = s ? static_cast<int>(s->picture_flags.size()) : 0;
    const auto each = [&](int n) { return counted ? std::min(n, counted) : 0; };
    // Only what the job itself writes is its fault: a job that leaves these flags leaves the stream's.
    const bool writes_top = job.field_order == FieldOrder::top || job.remove_pulldown ||
                            job.progressive_sequence == Force::set;
    if (!job.pulldown && out_progressive_sequence && writes_top && top_without_repeat &&
        (counted || job.field_order == FieldOrder::top))
        out.push_back({.code = ReasonCode::top_first_progressive, .count = each(top_without_repeat), .pictures = counted,
                       .forced = job.field_order == FieldOrder::top});
    if ((job.pulldown || job.progressive_frame == Force::clear) && repeat_on_interlaced)
        out.push_back({.code = ReasonCode::repeat_interlaced, .count = each(repeat_on_interlaced), .pictures = counted});
    // progressive_frame is 1 throughout a progressive sequence, and 1 only on a frame picture coded
    // with frame prediction and DCT.
    if (job.progressive_frame == Force::clear && out_progressive_sequence)
        out.push_back({.code = ReasonCode::interlaced_in_progressive_sequence, .pictures = counted});
    if (job.progressive_frame == Force::set && !job.pulldown && counted && not_frame_coded)
        out.push_back({.code = ReasonCode::progressive_not_frame_coded, .count = not_frame_coded, .pictures = counted});
    if (!job.pulldown) return out;

    // Pull-down changes only the sequences not at the target rate already (the video of a hybrid
    // disc keeps its flags): where the stream begins with such a sequence, only their pictures count.
    int interlaced = s ? s->interlaced_pictures : 0, repeating = s ? s->repeating_pictures : 0;
    int taking = s ? s->pictures : 0;
    const auto kept = [&](const PictureFlags& p) { return s->frame_rate_code != target && p.frame_rate_code == target; };
    if (s && std::any_of(s->picture_flags.begin(), s->picture_flags.end(), kept)) {
        interlaced = repeating = taking = field_pictures = 0;
        for (const PictureFlags& p : s->picture_flags) {
            if (kept(p)) continue;
            ++taking;
            interlaced += p.progressive_frame == 0;
            repeating += p.repeat_first_field == 1;
            field_pictures += p.picture_structure != mpeg2::frame_picture;
        }
    }
    if (field_pictures && s)
        out.push_back({.code = ReasonCode::field_pictures, .count = field_pictures, .pictures = taking});
    // A stream that already repeats fields runs at its rate because of that; the repeats are its problem.
    const bool soft_telecine = s && repeating > 0 && s->frame_rate_code == target;
    if (s && !soft_telecine) {
        // The main job's preset is 3:2 of film; any other rate names the rates its cadences reach.
        if (job.rate_from_preset && s->frame_rate_code != 1)
            out.push_back({.code = ReasonCode::not_film_rate, .frame_rate_code = s->frame_rate_code,
                           .rates = pulldown_rates(s->frame_rate_code, s->progressive_sequence)});
        else if (!values.cadence)
            // forced: whole frames would repeat at this rate, in the progressive sequence the job clears.
            out.push_back({.code = ReasonCode::target_rate, .frame_rate_code = s->frame_rate_code,
                           .forced = job.progressive_sequence == Force::clear &&
                                     mpeg2::cadence_between(s->frame_rate_code, target, true).has_value(),
                           .rates = pulldown_rates(s->frame_rate_code, s->progressive_sequence)});
    }
    if (!s && !target) out.push_back({ReasonCode::target_rate});
    // In a stream that repeats fields, pictures without a repeat may well read as interlaced.
    if (s && interlaced > 0 && repeating == 0)
        out.push_back({.code = ReasonCode::interlaced, .count = interlaced, .pictures = taking});
    if (s && repeating > 0)
        out.push_back({.code = ReasonCode::repeats_fields, .count = repeating, .pictures = taking});
    // Up to 30 pictures a second fields repeat, which a progressive sequence would turn into frames.
    const bool forced = job.progressive_sequence == Force::set;
    const bool field_repeats = mpeg2::cadence_between(source, target, false).has_value();
    if (field_repeats && (forced || (job.progressive_sequence != Force::clear && s && s->progressive_sequence)))
        out.push_back({.code = ReasonCode::progressive_sequence, .forced = forced});
    return out;
}

std::vector<uint32_t> pulldown_rates(uint32_t from, bool progressive_sequence) {
    std::vector<uint32_t> rates;
    for (const mpeg2::FrameRate& r : mpeg2::frame_rates) {
        if (!r.num) continue;
        // Fields repeat up to 30; at 50, 59.94 and 60 frames repeat in a progressive sequence.
        const bool frames = r.nominal >= 50;
        if ((!frames || progressive_sequence) && mpeg2::cadence_between(from, r.code, frames)) rates.push_back(r.code);
    }
    return rates;
}

}  // namespace pulldown
