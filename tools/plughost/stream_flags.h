// The header values that decide how a stream displays, as the editor's read-only walk reports them
// in coding order, and what plughost makes of them: display order, fields shown and the cadence.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mpeg2/cadence.h"

namespace plughost {

class Json;

struct SequenceValues {
    uint32_t horizontal_size_value = 0, vertical_size_value = 0;
    uint32_t aspect_ratio_information = 0, frame_rate_code = 0;
    bool mpeg2 = false;                 // a sequence extension follows the header
    uint32_t progressive_sequence = 0;  // 0 in MPEG-1
    // As a job writes them (the same when nothing is rewritten).
    uint32_t written_frame_rate_code = 0, written_progressive_sequence = 0;
    std::optional<mpeg2::Cadence> cadence;  // the pull-down a job gives its pictures
    bool kept_by_removal = false;           // a removal keeps it as it is (video, or a cadence mixed with it)
    bool operator==(const SequenceValues&) const = default;
    SequenceValues written() const;
};

struct GroupValues {
    uint32_t time_code = 0;  // the 25 bits: drop_frame_flag, hours, minutes, marker, seconds, pictures
    uint32_t closed_gop = 0, broken_link = 0;
    uint32_t written_time_code = 0;  // as a job writes it
};

enum class PictureStructure : uint32_t { top_field = 1, bottom_field = 2, frame = 3 };

struct PictureValues {
    uint32_t temporal_reference = 0;
    uint32_t picture_coding_type = 0;  // 1 I, 2 P, 3 B, 4 D
    // From the picture coding extension; an MPEG-1 picture is a progressive frame shown once.
    uint32_t picture_structure = 3;
    uint32_t top_field_first = 0, repeat_first_field = 0, progressive_frame = 1;
    uint32_t frame_pred_frame_dct = 1;
};

// One picture in display order, with what it shows.
struct DisplayedPicture {
    uint64_t index = 0;  // in display order, from 0
    PictureValues values;
    PictureValues written;  // as a job writes it (the same when nothing is rewritten)
    uint32_t fields = 0;            // fields displayed (a frame shown twice in a progressive sequence: 4)
    std::optional<GroupValues> group;  // the group whose first picture in display order this is
    std::optional<SequenceValues> sequence;  // sequence values that take effect here (the first, or changed)
    uint64_t sequence_number = 0;  // the sequence header it follows, counted from 0 in stream order
};

// Fields displayed by a picture under a sequence: mpeg2::fields_displayed.
uint32_t fields_displayed(const SequenceValues& s, const PictureValues& p);
std::string time_code_text(uint32_t time_code);
char picture_type_letter(uint32_t picture_coding_type);
const char* picture_structure_name(uint32_t picture_structure);
// "23.976" and so on; "" for a reserved code.
std::string rate_text(uint32_t frame_rate_code);
double rate_value(uint32_t frame_rate_code);
const char* aspect_text(uint32_t aspect_ratio_information, bool mpeg2 = true);
// top_field_first, repeat_first_field and progressive_frame as fields of the object being written.
Json& json_display_flags(Json& j, const PictureValues& p);

// Puts pictures given in coding order into display order: a B picture is shown at once, an I or P
// picture when the next I or P picture arrives (or at the end). Holds one picture at most.
class DisplayOrder {
public:
    void sequence(const SequenceValues& s);
    void group(const GroupValues& g);
    void picture(const PictureValues& p) { picture(p, p); }
    void picture(const PictureValues& p, const PictureValues& written);
    void end();
    // Pictures that have become ready, in display order; the caller takes them.
    std::deque<DisplayedPicture> ready;
    const SequenceValues& current() const { return current_; }

private:
    void flush_held();
    void show(DisplayedPicture p);
    SequenceValues current_{};
    bool have_sequence_ = false;
    uint64_t sequences_ = 0;
    std::optional<SequenceValues> pending_sequence_;
    std::optional<GroupValues> pending_group_;
    std::optional<DisplayedPicture> held_, held_second_;  // an anchor frame, or the two fields of one
    uint64_t next_index_ = 0;
};

// A run of pictures in display order, as the stream has it and as a job writes it: one sequence, or
// neighbouring sequences of one kind. Time codes are the labels of its first and last pictures,
// counted on from their groups' time codes (none before the stream's first group).
struct PictureRange {
    uint64_t first_picture = 0, pictures = 0;
    double start = 0, end = 0;                  // display time from the stream's start
    double written_start = 0, written_end = 0;  // as written
    std::optional<uint32_t> first_time_code, last_time_code;
    std::optional<uint32_t> written_first_time_code, written_last_time_code;
    // What the pictures show, in the stream and as written: repeats, progressive_frame 0, field
    // pictures, fields shown.
    uint64_t repeats = 0, written_repeats = 0, interlaced = 0, field_pictures = 0, shown_fields = 0;
    // The pictures not coded as frames with frame_pred_frame_dct 1, those of them with
    // progressive_frame 0, and the longest run of pictures without a repeat (which runs on from
    // the sequence before).
    uint64_t not_frame_coded = 0, interlaced_coded = 0, longest_quiet = 0;
    // The changes a job makes in it, by field.
    uint64_t top_field_first_changed = 0, repeat_first_field_changed = 0, progressive_frame_changed = 0;
    bool rate_changed = false, progressive_sequence_changed = false;
    SequenceValues sequence;  // of its first sequence
    std::vector<uint8_t> fields;  // fields each frame shows, in display order, for following a cadence
    bool changed() const {
        return rate_changed || progressive_sequence_changed || top_field_first_changed || repeat_first_field_changed ||
               progressive_frame_changed;
    }
    // The next range, joined on at this one's end.
    void extend(const PictureRange& next);
};

// Cuts pictures in display order into one range per sequence, each complete when the next sequence's
// first picture arrives (or at the end).
class SequenceRanges {
public:
    void add(const DisplayedPicture& p);
    void end();
    std::deque<PictureRange> ready;

private:
    void close();
    std::optional<PictureRange> open_;
    uint64_t number_ = 0;
    SequenceValues sequence_{};
    double seconds_ = 0, written_seconds_ = 0;
    uint64_t quiet_ = 0;
    // The latest group's time code as frames, and the fields shown since it.
    struct Clock {
        std::optional<uint64_t> group_frames;
        bool drop = false;
        uint64_t fields = 0;
        std::optional<uint32_t> label(uint32_t frame_rate_code) const;
    } clock_, written_clock_;
};

// "00:00:01:23-00:00:02:00", or "" without time codes.
std::string time_code_range(const std::optional<uint32_t>& first, const std::optional<uint32_t>& last);
// "0.000-2.002 s".
std::string seconds_range(double start, double end);
// "0-47": a range's first and last picture.
std::string picture_numbers(const PictureRange& r);

// Where the cadence breaks: the picture in display order, its display time from the stream's start
// (across joined streams, whose time codes start again), and its time code counted on from its
// group's when the stream has time codes.
struct CadenceBreak {
    uint64_t index = 0;
    double seconds = 0;
    std::optional<uint32_t> time_code;
};

// One pull-down cadence followed through the stream: where the pictures break it, and the film runs
// it holds.
struct CadenceTrack {
    explicit CadenceTrack(mpeg2::Cadence c) : follower(c) {}
    mpeg2::CadenceFollower follower;
    std::string name;  // "3:2", "23.976 -> 25", ...: from the first sequence it was followed in
    bool followed = false;  // in the current sequence
    uint64_t break_count = 0;
    bool in_break = false;
    std::vector<uint64_t> breaks;  // the first few, by display index
    std::vector<CadenceBreak> break_places;
    // The unbroken run of frames the latest picture belongs to, and its progressive frames.
    uint64_t film = 0, run = 0, run_progressive = 0;
};

// The cadence over the whole stream, in flat memory: counters and the first few breaks, for each
// cadence the editor writes; the stream's is the one it breaks least (3:2 on a tie).
class Cadence {
public:
    Cadence();
    void add(const DisplayedPicture& p, const SequenceValues& s);
    // As stream indexers count: film is a progressive frame in an unbroken run of frames of the
    // stream's cadence (or 2:2) at least one cycle of 3:2 long (every picture of a progressive
    // sequence or of MPEG-1), video the rest.
    uint64_t film_pictures() const;
    uint64_t video_pictures() const { return pictures_ - film_pictures(); }
    double film_percent() const { return pictures_ ? 100.0 * film_pictures() / pictures_ : 0; }
    // Fields shown beyond a frame's two (a frame repeated in a progressive sequence: two more).
    uint64_t repeated_fields() const { return repeated_fields_; }
    const std::vector<CadenceBreak>& break_places() const { return track().break_places; }
    // "3:2 soft pull-down throughout", "23.976 -> 25 soft pull-down throughout", "interlaced, top
    // field first", "progressive", or where it breaks.
    std::string summary() const;
    uint64_t pictures() const { return pictures_; }
    uint64_t fields() const { return fields_; }
    double seconds() const { return seconds_; }
    uint64_t break_count() const { return track().break_count; }
    const std::vector<uint64_t>& first_breaks() const { return track().breaks; }

private:
    const CadenceTrack& track() const;  // the stream's
    uint64_t pictures_ = 0, fields_ = 0, repeating_ = 0, progressive_ = 0, top_first_ = 0, field_pictures_ = 0;
    double seconds_ = 0;
    uint64_t progressive_sequence_pictures_ = 0;
    bool mpeg1_ = false;
    // Between neighbouring frames: the field parity runs on (the next frame starts with the field
    // after the last one shown) and, under pull-down, the fields shown keep to the cadence.
    std::optional<PictureValues> last_;
    bool last_whole_frames_ = false;  // the latest frame was in a progressive sequence (or MPEG-1)
    uint64_t parity_breaks_ = 0;
    std::vector<CadenceTrack> tracks_;  // 3:2 first
    std::optional<std::pair<uint32_t, uint32_t>> followed_for_;  // frame_rate_code, progressive_sequence

    static constexpr uint64_t film_run = 4;  // one 3:2 cycle
    uint64_t film_ = 0, repeated_fields_ = 0;  // film_: pictures of progressive sequences and MPEG-1
    // The time code of the latest group, as a frame count, and the fields shown since it.
    std::optional<uint64_t> group_frames_;
    uint64_t fields_since_group_ = 0;
    bool group_drop_ = false;
};

}  // namespace plughost
