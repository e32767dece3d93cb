// The container's time stamps made to agree with the video as it was written.
//
// A timing edit (pull-down added or removed) changes how many fields each picture shows, never a
// byte count, so each time stamp is rewritten where it lies. The retimer reads the edited video (the
// pictures' fields shown, the sequence's rate), puts the pictures in display order as a decoder
// does (a B picture shows as it is decoded, an I or P picture when the next one is), and gives
//   PTS = the first picture's PTS + its display start x 90000 ticks, rounded;
//   an I or P picture's DTS = the new PTS of the I or P picture before it in coded order (the first
//   one keeps its PTS - DTS distance); a B picture's DTS, where its header has one, its PTS.
// A PES header's time stamp belongs to the first picture that starts in its packet. Where a
// picture's time stamp lies far from where the count puts it (streams joined, a clock restarted),
// the count starts again from that picture's own. A DVD navigation packet's presentation times that
// name a picture's time (or the video's end) follow that picture. Nothing waits on more than 8 MB of
// video, and what is decided depends only on where things lie, never on how the file was cut.
//
//   video(bytes, n)      the edited video, in order from its first byte
//   end()                the video is over (or the job stopped): every time is settled
//   settled_before()     file offset before which every time is settled: those bytes may go out
//   apply(offset, bytes, changed)  writes the settled times that lie in the file's bytes from
//                        offset; each byte it changes also goes to changed, when given (an edit in
//                        place records them)
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "container/demux.h"

namespace container {

// A byte of the file as it was and as a timing edit writes it.
struct ByteChange {
    uint64_t at;
    uint8_t was, now;
};

class Retimer : public PacketWatcher {
public:
    // A PES header gathered across more of the file than this keeps its time stamps: the copy
    // holds the parts a header begins in only this long.
    static constexpr uint64_t header_span_most = 1 << 20;

    void video_header(std::span<const uint8_t> header, std::span<const Piece> where, uint64_t video_at) override;
    void private_stream_2(std::span<const uint8_t> bytes, uint64_t offset, uint64_t video_at) override;

    void video(const uint8_t* bytes, size_t n);
    void end();
    uint64_t settled_before() const;
    void apply(uint64_t offset, std::span<uint8_t> bytes, std::vector<ByteChange>* changed = nullptr);

private:
    enum class State : uint8_t { waiting, keep, set };
    struct Stamp {
        uint64_t video_at, video_end = UINT64_MAX;  // the video bytes of its PES packet
        uint64_t pts_at[5] = {}, dts_at[5] = {};     // where its bytes lie in the file
        bool has_dts = false;
        State state = State::waiting;
        uint64_t pts = 0, dts = 0;  // as read, then as written
        uint8_t pts_bytes[5] = {}, dts_bytes[5] = {};  // as written
    };
    // Each names a picture that starts after it in the file (a VOB's start time may name one
    // before it: the first of the clock counting).
    struct NavTime {
        uint64_t at;        // the first of its 4 bytes in the file
        uint64_t video_at;  // the video byte after it
        uint32_t value;     // as read, then as written
        State state = State::waiting;
        bool video_start = false;       // the start of a video object
        uint64_t give_up = UINT64_MAX;  // pictures read after which it is kept as it is
    };
    // A frame picture, or the two field pictures of a frame.
    struct Unit {
        uint32_t type = 0;             // picture_coding_type
        uint64_t at = 0;               // where it starts in the video
        uint32_t structure = 3;        // a field picture waiting for its other field: 1 or 2
        uint64_t shown = 0;            // display time, in 1/120000 of a tick
        uint64_t first_field = 0;      // the first field's, for the second field's time stamp
        int64_t stamp = -1, second_stamp = -1;  // absolute indexes of stamps_
        std::optional<uint64_t> decode;         // the DTS an I or P picture is given
    };
    struct Picture {
        uint32_t type = 0, structure = 3, top_field_first = 0, repeat_first_field = 0;
        uint64_t at = 0;
        int64_t stamp = -1;
    };
    static constexpr size_t head_size = 8;  // bytes read after a start code's prefix

    void header();
    void picture_done();
    void complete(const Unit& u);
    void show(const Unit& u);
    void flush_units();
    void assign_stamp(uint64_t picture_at, Picture& p);
    void settle_nav(uint64_t was, uint64_t now, uint64_t picture_at);
    void nav_picture_read(uint64_t picture_at);
    void passed(uint64_t position);
    Stamp& stamp(int64_t index) { return stamps_[static_cast<size_t>(index - popped_)]; }
    uint64_t ticks_at(uint64_t shown_time) const;

    // The stamps and navigation times in file order, from the first not yet written out.
    std::deque<Stamp> stamps_;
    int64_t popped_ = 0;        // stamps already written out
    int64_t next_assign_ = 0;   // the first stamp without a picture
    std::deque<NavTime> navs_;

    // The video read so far.
    uint64_t video_at_ = 0;
    int zeros_ = 0;  // zero bytes ending the bytes read, to 2
    bool head_open_ = false;
    uint64_t head_at_ = 0;
    uint8_t head_[head_size] = {};
    size_t head_have_ = 0;

    // The sequence's values, as written.
    bool mpeg2_ = false;
    uint32_t progressive_sequence_ = 0;
    uint32_t rate_code_ = 0;
    uint64_t field_time_ = 0;  // 1/120000 of a tick; 0 before the first sequence header

    std::optional<Picture> picture_;   // read, its extension maybe still to come
    std::optional<Unit> open_field_;   // a field picture waiting for its other field
    std::optional<Unit> held_;         // an I or P picture waiting for the next
    std::optional<uint64_t> last_anchor_pts_;

    // Display order.
    uint64_t shown_ = 0;  // display time of the pictures shown so far, 1/120000 of a tick
    std::optional<uint64_t> origin_;  // the PTS of display time 0
    uint64_t pictures_read_ = 0;
    // The first picture of the clock now counting: its PTS as read and as written (a video object's
    // start time in a DVD's navigation packets).
    struct Moved {
        uint64_t was, now;
    };
    std::optional<Moved> clock_start_;
};

}  // namespace container
