// A copy of a container file in which only the video's bytes can change.
//
// The editor reads the video elementary stream through read() and peek() and gives its edited bytes
// back, in the same order, through write(); the file is written in its own order, every byte that is
// no video byte as it came, each part once the video in it has been written back. Memory stays
// flat: only the parts between the editor's read and write positions are held, and of a long
// stretch without video behind a block not yet written back (a look ahead across an audio tail)
// only the first held_most bytes: the rest is read again from the file when its turn comes.
//
//   read(dst, n, got)   the next video bytes (got < n only at the end of the video); with
//                       `from`, where in the file each run of them lay, appended
//   peek(dst, n, got)   the video bytes that read() would give next, without taking them
//   write(src, n)       the edited video bytes, in order from the first
//   skip_written(src, n)  the next n video bytes (src) given back as they were read
//   finish()            the rest of the file as it is, parts whose video was never written back
//                       included: the output has the input's size
//   finish_written()    only the parts whose video has been written back (a stopped job)
//   retime()            from the first read: the container's time stamps follow the video as
//                       written (retimer.h); a part goes out once the times in it are settled
//   position()          how far the file has been read
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "container/demux.h"
#include "container/retimer.h"

namespace container {

class PayloadCopy {
public:
    // got: bytes read, 0 at the end of the file. False when the read or the write failed.
    using ReadFile = std::function<bool(uint8_t* dst, size_t n, size_t& got)>;
    using WriteFile = std::function<bool(const uint8_t* src, size_t n)>;

    static constexpr size_t file_chunk = 256 * 1024;
    static constexpr size_t held_most = 4 * 1024 * 1024;

    // n bytes of the file from offset, the reads of ReadFile going on afterwards where they were.
    using ReadAt = std::function<bool(uint64_t offset, uint8_t* dst, size_t n)>;

    // A part's bytes taken whole instead of written (by a writer of its own, which writes them in
    // the order given); it leaves in their place an empty vector or one it has done with.
    using HandOver = std::function<bool(std::vector<uint8_t>& bytes)>;

    // chunk: the bytes of the file read at a time (the parts' size); held: held_most. Small ones for
    // the fuzzer.
    PayloadCopy(Kind kind, VideoChoice choice, ReadFile read_file, WriteFile write_file, size_t chunk = file_chunk,
                size_t held = held_most);
    // From then on parts are handed over; the other writes (finish()'s rest) still go to write_file.
    void hand_over(HandOver take) { hand_over_ = std::move(take); }
    // Each run of video bytes write() puts back, shown before it replaces the bytes read: its offset
    // in the file, the bytes as read and as written. False fails the write (an edit in place that
    // cannot record its changes). With retime() the changed bytes are shown instead when their part
    // goes out, its time stamps with them, in the file's order: the times are settled only then.
    using Watch = std::function<bool(uint64_t offset, const uint8_t* was, const uint8_t* now, size_t n)>;
    void watch_writes(Watch watch) { watch_ = std::move(watch); }
    // A file that can be read again: parts without video past held_most are not kept.
    void read_again_with(ReadAt read_at) { read_at_ = std::move(read_at); }
    // The most bytes of the file held at once so far.
    size_t most_held() const { return most_held_; }
    void retime();
    const Retimer* retimer() const { return retimer_.get(); }

    // n video bytes at dst + at that lay at offset of the file.
    struct Gathered {
        uint64_t offset;
        uint32_t at, n;
    };
    bool read(uint8_t* dst, size_t n, size_t& got, std::vector<Gathered>* from = nullptr);
    bool peek(uint8_t* dst, size_t n, size_t& got, std::vector<Gathered>* from = nullptr);
    bool write(const uint8_t* src, size_t n);
    bool skip_written(const uint8_t* src, size_t n);
    bool finish();
    bool finish_written();

    uint64_t position() const { return file_read_; }
    uint64_t video_read() const { return video_read_; }
    const Demuxer& demuxer() const { return demuxer_; }

private:
    struct Part {
        uint64_t offset;  // in the file
        std::vector<uint8_t> bytes;
        uint64_t unheld = 0;  // a part without video not kept: its length, to be read again
        uint64_t size() const { return unheld ? unheld : bytes.size(); }
        std::vector<Piece> pieces;
        uint64_t video_begin, video_end;  // the video bytes it holds, counted from the first
    };
    // Reads and demuxes the next chunk of the file; false at the end of the file or on a failure.
    // Where the last look ended: the part (by its offset), a piece of it and that piece's first
    // video byte; reads and writes move on, so each starts from its hint, not from the part's start.
    struct Hint {
        uint64_t part = UINT64_MAX;
        size_t piece = 0;
        uint64_t video = 0;
    };
    bool read_part();
    bool write_done_parts();
    bool write_part(Part& part);
    bool write_unheld(const Part& part);
    void keep(Part&& part);
    // With a retimer and a watch: the video bytes that write() changes, kept; and the changes of a
    // part going out (its offset, its bytes as they go), shown to watch_ in the file's order.
    void note_changes(uint64_t offset, const uint8_t* was, const uint8_t* now, size_t n);
    bool show_changes(uint64_t offset, std::span<const uint8_t> bytes);
    std::vector<uint8_t> new_buffer();
    static size_t locate(const Part& part, uint64_t at, Hint& hint);

    Demuxer demuxer_;
    const size_t chunk_, held_most_;
    ReadFile read_file_;
    WriteFile write_file_;
    HandOver hand_over_;
    Watch watch_;
    ReadAt read_at_;
    size_t held_ = 0, most_held_ = 0;  // bytes of the parts held
    std::unique_ptr<Retimer> retimer_;
    // With a retimer and a watch: the video's changed bytes until their part goes out, and the
    // changes of the part going out.
    std::deque<ByteChange> video_changes_;
    std::vector<ByteChange> part_changes_;
    std::vector<std::vector<uint8_t>> free_;  // buffers of parts written, for the next parts
    Hint read_hint_, last_peek_, write_hint_;
    std::deque<Part> parts_;
    std::vector<uint8_t> carry_;  // bytes the demuxer has not done with yet
    uint64_t file_read_ = 0;      // bytes read from the file
    uint64_t parsed_ = 0;         // bytes of the file in parts
    uint64_t video_total_ = 0;    // video bytes in parts so far
    uint64_t video_read_ = 0;
    uint64_t video_written_ = 0;
    bool file_ended_ = false;
    bool failed_ = false;
};

}  // namespace container
