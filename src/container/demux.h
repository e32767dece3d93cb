// The video of a program stream (DVD VOB, .mpg) or a transport stream (.ts, .m2ts) as the places of
// its bytes in the file.
//
// The editor rewrites bits in place and never changes a size, so a container is edited where it
// lies: the demuxer only says which bytes of the file, in order, make up the video elementary
// stream (the payloads of its PES packets), and every other byte of the file is copied as it is.
//
//   detect(bytes)            what the first bytes of a file are (elementary, program, transport, unknown)
//   Demuxer(kind, choice)    the video stream to follow: in a program stream the stream id
//                            0xE0 + stream, in a transport stream the video of that PID, or the
//                            stream-th MPEG-1/2 video of that program, or of all programs in the
//                            order of the program association table
//   parse(data, n, ...)      takes the next bytes of the file; appends the video payload pieces
//                            found in them and returns how many bytes it has done with. The rest
//                            (a header cut by the end of the buffer, never more than max_carry
//                            bytes) is to be given again at the front of the next call.
//
// Damaged input is passed over: a packet that cannot be read is not part of the video, and the
// reader looks for the next packet. Where that may have cost video bytes it is counted (damage()),
// so that the job can say so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace container {

enum class Kind { unknown, elementary, program, transport, transport_m2ts };

// What a file is, from its first bytes: the one sniffer of the editor, its checks, plughost and the
// probe. Zero bytes may stand before the first start code (stuffing): past them a program stream
// begins with a pack header and an elementary stream with a sequence header; a transport stream's
// packets line up near the start, wherever it was cut. Anything else is unknown. Only the first
// detect_span bytes count, so every caller that gives at least that many gets the same answer.
inline constexpr size_t detect_span = 64 * 1024;
Kind detect(const uint8_t* bytes, size_t n);
const char* kind_name(Kind k);

// A run of video payload bytes at an offset of the file.
struct Piece {
    uint64_t offset;
    uint32_t length;
};

// Which video to follow. In a transport stream a PID wins over a program, and stream counts the
// videos of the program asked, else of every program; in a program stream only stream counts
// (-1: the first video stream id met).
struct VideoChoice {
    int stream = 0;
    uint32_t program = 0;  // program_number, 0: any
    uint32_t pid = 0;      // 0: any
    VideoChoice(int n = 0) : stream(n) {}
};

// What the demuxer learnt of the video it follows.
struct VideoInfo {
    bool found = false;
    uint32_t pid = 0;        // transport streams
    uint32_t program = 0;    // transport streams: its program_number
    uint32_t stream_id = 0;  // the PES stream id
    uint32_t stream_type = 0;  // transport streams: 1 MPEG-1 video, 2 MPEG-2 video
    std::string label() const;  // "PID 0x100 (stream id 0xE0) in program 1", "stream id 0xE0"
};

// A program of a transport stream as its map gives it.
struct ProgramVideo {
    uint32_t pid = 0, stream_type = 0;
};
struct Program {
    uint32_t number = 0, map_pid = 0;
    bool map_read = false;
    std::vector<ProgramVideo> videos;  // its MPEG-1/2 video, in the map's order
};

// Packets passed over that may have held video: a transport error, sync lost, a length or header
// that cannot be read. Every one is counted; the first few offsets (in the file) are kept.
struct Damage {
    static constexpr size_t offsets_kept = 16;
    uint64_t packets = 0;
    std::vector<uint64_t> offsets;
    void add(uint64_t offset) {
        ++packets;
        if (offsets.size() < offsets_kept) offsets.push_back(offset);
    }
};

// Told of the packets around the video, for the time stamps a timing edit rewrites.
class PacketWatcher {
public:
    virtual ~PacketWatcher() = default;
    // A PES header of the video: its bytes, where they lie in the file (pieces in order), and the
    // video byte (counted from the first) its payload starts at.
    virtual void video_header(std::span<const uint8_t> header, std::span<const Piece> where, uint64_t video_at) = 0;
    // A program stream's private stream 2 packet (a DVD navigation packet): its first bytes, at most
    // nav_bytes, its offset in the file and the video byte the next video payload starts at.
    virtual void private_stream_2(std::span<const uint8_t> bytes, uint64_t offset, uint64_t video_at) = 0;
    static constexpr size_t nav_bytes = 64;
};

class Demuxer {
public:
    static constexpr size_t max_carry = 512;

    Demuxer(Kind kind, VideoChoice choice = {});

    // offset: of data[0] in the file. at_end: no byte follows data[n - 1].
    size_t parse(const uint8_t* data, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);

    // From now on the watcher is told of the packets it watches.
    void watch(PacketWatcher* watcher) { watcher_ = watcher; }

    const VideoInfo& video() const { return video_; }
    // A transport stream's programs, in the order of its program association table.
    const std::vector<Program>& programs() const { return programs_; }
    // Every program's map read (or given up waiting for): programs() is complete.
    bool programs_known() const;
    const Damage& damage() const { return damage_; }
    // Where a video PES header still being gathered across transport packets begins in the file
    // (its time stamps not yet told to a watcher), or UINT64_MAX.
    uint64_t header_pending_at() const { return in_pes_header_ ? pes_header_at_ : UINT64_MAX; }

private:
    size_t parse_program(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);
    size_t parse_transport(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);
    void transport_packet(const uint8_t* p, uint64_t offset, std::vector<Piece>& out);
    void lose_step(uint64_t offset);
    void table_section(uint32_t pid, const uint8_t* p, size_t n, bool unit_start);
    void association_table(const std::vector<uint8_t>& s, size_t end);
    void map_table(Program& program, const std::vector<uint8_t>& s, size_t end);
    void choose_video();
    bool duplicate(const uint8_t* p, int continuity);
    void video_payload(const uint8_t* p, size_t n, uint64_t offset, bool unit_start, std::vector<Piece>& out);
    void emit(uint64_t offset, size_t length, std::vector<Piece>& out);

    Kind kind_;
    VideoChoice choice_;
    VideoInfo video_;
    Damage damage_;
    bool in_step_ = false;  // a packet has been read where one belongs: losing step from here is damage
    PacketWatcher* watcher_ = nullptr;
    uint64_t emitted_ = 0;  // video bytes in the pieces so far

    // Program streams: payload bytes of the current video PES packet still to come, and other
    // packet bytes to pass over.
    uint64_t payload_left_ = 0;
    uint64_t skip_left_ = 0;

    // Transport streams.
    size_t packet_size_ = 188;
    bool lost_ = false;  // out of step with the packets: the next must be confirmed by the one after
    std::vector<Program> programs_;
    int associations_seen_ = 0;  // tables read since the programs were known: a map that never comes
                                 // does not hold the choice up for ever
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> sections_;  // per PID, a section gathered
    int last_continuity_ = -1;
    uint8_t last_packet_[188] = {};  // the video's packet before, to tell a duplicate
    // The PES header of the video, read across packets: bytes of it seen, and its length once known.
    std::vector<uint8_t> pes_header_;
    std::vector<Piece> pes_header_where_;  // where its bytes lie, for a watcher
    bool in_pes_header_ = false;
    uint64_t pes_header_at_ = 0;
    bool pes_is_video_ = false;
};

}  // namespace container
