// The video of a program stream (DVD VOB, .mpg) or a transport stream (.ts, .m2ts) as the places of
// its bytes in the file.
//
// The editor rewrites bits in place and never changes a size, so a container is edited where it
// lies: the demuxer only says which bytes of the file, in order, make up the video elementary
// stream (the payloads of its PES packets), and every other byte of the file is copied as it is.
//
//   detect(bytes)            what the first bytes of a file are (elementary, program, transport, unknown)
//   Demuxer(kind, stream)    the video stream to follow: in a program stream the stream id
//                            0xE0 + stream, in a transport stream the stream-th MPEG-1/2 video
//                            stream of the first program's map
//   parse(data, n, ...)      takes the next bytes of the file; appends the video payload pieces
//                            found in them and returns how many bytes it has done with. The rest
//                            (a header cut by the end of the buffer, never more than max_carry
//                            bytes) is to be given again at the front of the next call.
//
// Damaged input is passed over: a packet that cannot be read is not part of the video, and the
// reader looks for the next packet.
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

// What the demuxer learnt of the video it follows.
struct VideoInfo {
    bool found = false;
    uint32_t pid = 0;        // transport streams
    uint32_t stream_id = 0;  // the PES stream id
    uint32_t stream_type = 0;  // transport streams: 1 MPEG-1 video, 2 MPEG-2 video
    std::string label() const;  // "PID 0x100 (stream id 0xE0)", "stream id 0xE0"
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

    Demuxer(Kind kind, int stream = 0);

    // offset: of data[0] in the file. at_end: no byte follows data[n - 1].
    size_t parse(const uint8_t* data, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);

    // From now on the watcher is told of the packets it watches.
    void watch(PacketWatcher* watcher) { watcher_ = watcher; }

    const VideoInfo& video() const { return video_; }
    // Whether any stream of the container is MPEG-1/2 video (known once the map or a video packet
    // has been read), and, in a transport stream, whether a program map was read at all.
    bool saw_program_map() const { return saw_pmt_; }

private:
    size_t parse_program(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);
    size_t parse_transport(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out);
    void transport_packet(const uint8_t* p, uint64_t offset, std::vector<Piece>& out);
    void table_section(const uint8_t* p, size_t n, bool unit_start, bool is_pat);
    void video_payload(const uint8_t* p, size_t n, uint64_t offset, bool unit_start, std::vector<Piece>& out);
    void emit(uint64_t offset, size_t length, std::vector<Piece>& out);

    Kind kind_;
    int stream_;
    VideoInfo video_;
    PacketWatcher* watcher_ = nullptr;
    uint64_t emitted_ = 0;  // video bytes in the pieces so far

    // Program streams: payload bytes of the current video PES packet still to come, and other
    // packet bytes to pass over.
    uint64_t payload_left_ = 0;
    uint64_t skip_left_ = 0;

    // Transport streams.
    size_t packet_size_ = 188;
    bool lost_ = false;  // out of step with the packets: the next must be confirmed by the one after
    uint32_t pmt_pid_ = 0x1FFF;
    bool saw_pmt_ = false;
    std::vector<uint8_t> section_;  // a table section gathered across packets
    bool section_is_pat_ = false;
    int last_continuity_ = -1;
    // The PES header of the video, read across packets: bytes of it seen, and its length once known.
    std::vector<uint8_t> pes_header_;
    std::vector<Piece> pes_header_where_;  // where its bytes lie, for a watcher
    bool in_pes_header_ = false;
    bool pes_is_video_ = false;
};

}  // namespace container
