#include "container/demux.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "mpeg2/start_codes.h"

namespace container {
namespace {

constexpr uint8_t sync_byte = 0x47;
constexpr uint32_t pack_start = mpeg2::start_code::pack, program_end = mpeg2::start_code::program_end,
                   system_header = mpeg2::start_code::system_header,
                   private_stream_2 = mpeg2::start_code::private_stream_2;
constexpr uint32_t first_video_id = 0xE0, last_video_id = 0xEF;

bool is_prefix(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }
bool is_video_id(uint32_t id) { return id >= first_video_id && id <= last_video_id; }
bool is_video_type(uint32_t type) { return type == 0x01 || type == 0x02; }

// Whether packets of `size` bytes, their sync byte `lead` bytes in, line up from `at`.
bool packets_line_up(const uint8_t* b, size_t n, size_t at, size_t size, size_t lead) {
    size_t seen = 0;
    for (size_t i = at + lead; i < n && seen < 4; i += size, ++seen)
        if (b[i] != sync_byte) return false;
    // The number of matches asked for shrinks with the buffer, but detect calls this only with
    // room for three packets, so three sync bytes must match there. A fourth is tested when the
    // buffer reaches that far.
    return seen >= std::min<size_t>(3, (n - at) / size) && seen > 0;
}

// Bytes of the PES header before the payload, from its first bytes (at least 9 for MPEG-2's form);
// 0 when more bytes are needed, SIZE_MAX when it is no header to read.
size_t pes_header_length(const uint8_t* p, size_t n) {
    if (n < 7) return 0;
    size_t i = 6;
    if ((p[6] & 0xC0) == 0x80) {  // ISO/IEC 13818-1 form
        if (n < 9) return 0;
        // Byte 8 counts the header bytes that follow the first nine: a value of 5 puts the payload
        // at byte 14. The result can exceed n, so callers compare it with what they hold.
        return 9 + p[8];
    }
    // ISO/IEC 11172-1 form: stuffing, the buffer size, then the time stamps.
    while (i < n && p[i] == 0xFF && i < 6 + 16) ++i;
    // The byte after the stuffing decides what follows, so it must be present. A seventeenth 0xFF
    // matches none of the forms below and ends in SIZE_MAX.
    if (i >= n) return 0;
    if ((p[i] & 0xC0) == 0x40) i += 2;
    if (i >= n) return 0;
    // One time stamp takes 5 bytes, two take 10, and a lone 0x0F stands for none.
    if ((p[i] & 0xF0) == 0x20) return i + 5;
    if ((p[i] & 0xF0) == 0x30) return i + 10;
    if (p[i] == 0x0F) return i + 1;
    return SIZE_MAX;
}

// Whether `count` pack headers or system packets follow one another from `at`, each whole.
bool system_packets_follow(const uint8_t* b, size_t n, size_t at, int count) {
    for (int i = 0; i < count; ++i) {
        if (at + 14 > n || !is_prefix(b + at) || b[at + 3] < pack_start) return false;
        size_t length = 6 + (static_cast<size_t>(b[at + 4]) << 8 | b[at + 5]);
        if (b[at + 3] == pack_start) {
            const bool mpeg2 = (b[at + 4] & 0xC4) == 0x44, mpeg1 = (b[at + 4] & 0xF1) == 0x21;
            if (!mpeg2 && !mpeg1) return false;
            length = mpeg2 ? 14 + (b[at + 13] & 7u) : 12;
        }
        at += length;
    }
    return true;
}

}  // namespace

Kind detect(const uint8_t* b, size_t n) {
    n = std::min(n, detect_span);
    size_t zeros = 0;
    while (zeros < n && b[zeros] == 0) ++zeros;
    const bool start_code = zeros >= 2 && n - zeros >= 2 && b[zeros] == 1;
    if (start_code && b[zeros + 1] == pack_start) return Kind::program;
    // A transport stream may be cut anywhere: look for packets that line up near the start.
    for (size_t at = 0; at < 192 && at < n; ++at) {
        if (n - at >= 3 * 188 && packets_line_up(b, n, at, 188, 0)) return Kind::transport;
        if (n - at >= 3 * 192 && packets_line_up(b, n, at, 192, 4)) return Kind::transport_m2ts;
    }
    if (start_code && b[zeros + 1] == mpeg2::start_code::sequence_header) return Kind::elementary;
    // A program stream cut anywhere: system packets further on, each one's length leading to the
    // next (no video elementary stream has their start codes).
    for (size_t at = 0; at + 14 <= n; ++at)
        if (system_packets_follow(b, n, at, 3))
            return Kind::program;
    return Kind::unknown;
}

const char* kind_name(Kind k) {
    switch (k) {
        case Kind::program: return "program stream";
        case Kind::transport: return "transport stream";
        case Kind::transport_m2ts: return "transport stream (192-byte packets)";
        case Kind::elementary: return "elementary stream";
        case Kind::unknown: break;
    }
    return "unknown";
}

std::string VideoInfo::label() const {
    char text[64];
    if (pid && program)
        std::snprintf(text, sizeof text, "PID 0x%X (stream id 0x%X) in program %u", pid, stream_id, program);
    else if (pid)
        std::snprintf(text, sizeof text, "PID 0x%X (stream id 0x%X)", pid, stream_id);
    else
        std::snprintf(text, sizeof text, "stream id 0x%X", stream_id);
    return text;
}

Demuxer::Demuxer(Kind kind, VideoChoice choice) : kind_(kind), choice_(choice) {
    packet_size_ = kind == Kind::transport_m2ts ? 192 : 188;
}

size_t Demuxer::parse(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out) {
    if (kind_ == Kind::program) return parse_program(d, n, offset, at_end, out);
    if (kind_ == Kind::transport || kind_ == Kind::transport_m2ts) return parse_transport(d, n, offset, at_end, out);
    // An elementary stream is all video.
    emit(offset, n, out);
    return n;
}

void Demuxer::emit(uint64_t offset, size_t length, std::vector<Piece>& out) {
    emitted_ += length;
    while (length > 0) {
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(length, UINT32_MAX / 2));
        if (!out.empty() && out.back().offset + out.back().length == offset &&
            out.back().length <= UINT32_MAX / 2 - piece)
            out.back().length += piece;
        else
            out.push_back({offset, piece});
        offset += piece;
        length -= piece;
    }
}

size_t Demuxer::parse_program(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out) {
    size_t i = 0;
    while (i < n) {
        if (payload_left_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(payload_left_, n - i));
            emit(offset + i, take, out);
            i += take;
            payload_left_ -= take;
            continue;
        }
        if (skip_left_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(skip_left_, n - i));
            i += take;
            skip_left_ -= take;
            continue;
        }
        if (n - i < 6) return at_end ? n : i;
        if (!is_prefix(d + i)) {
            lose_step(offset + i);
            // Not at a packet: on to the next start code prefix, keeping bytes a prefix may start in.
            size_t j = i + 1;
            while (j + 3 <= n && !is_prefix(d + j)) ++j;
            if (j + 3 > n) return at_end ? n : j;
            i = j;
            continue;
        }
        const uint32_t code = d[i + 3];
        if (code == pack_start) {
            if (n - i < 14 && !at_end) return i;
            const bool mpeg2 = n - i >= 14 && (d[i + 4] & 0xC0) == 0x40;
            const bool mpeg1 = (d[i + 4] & 0xF0) == 0x20;
            const size_t length = mpeg2 ? 14 + (d[i + 13] & 7u) : mpeg1 ? 12 : 4;
            skip_left_ = length;
            in_step_ = mpeg2 || mpeg1;
            continue;
        }
        if (code == program_end) {
            skip_left_ = 4;
            continue;
        }
        if (code < system_header) {  // a start code that begins no packet
            lose_step(offset + i);
            skip_left_ = 3;
            continue;
        }
        in_step_ = true;
        const size_t total = 6 + (static_cast<size_t>(d[i + 4]) << 8 | d[i + 5]);
        const bool wanted =
            is_video_id(code) && (choice_.stream < 0 ? !video_.found || code == video_.stream_id
                                                     : code == first_video_id + static_cast<uint32_t>(choice_.stream));
        if (!wanted) {
            if (code == private_stream_2 && watcher_) {
                const size_t want = std::min(total, PacketWatcher::nav_bytes);
                if (n - i < want && !at_end) return i;  // whole next time
                watcher_->private_stream_2({d + i, std::min(want, n - i)}, offset + i, emitted_);
            }
            skip_left_ = total;
            continue;
        }
        const size_t available = std::min(n - i, total);
        const size_t header = pes_header_length(d + i, available);
        if (header == 0 && available < total && !at_end) return i;  // cut by the buffer: whole next time
        if (header == 0 || header == SIZE_MAX || header > total) {
            damage_.add(offset + i);
            skip_left_ = total;  // no header to read: not part of the video
            continue;
        }
        if (header > n - i) {
            if (!at_end) return i;
            damage_.add(offset + i);
            skip_left_ = total;
            continue;
        }
        video_.found = true;
        video_.stream_id = code;
        if (watcher_) {
            const Piece where{offset + i, static_cast<uint32_t>(header)};
            watcher_->video_header({d + i, header}, {&where, 1}, emitted_);
        }
        i += header;
        payload_left_ = total - header;
    }
    return i;
}

void Demuxer::lose_step(uint64_t offset) {
    // Bytes where a packet belongs: whatever they held is passed over. Counted once the video is
    // known, once for each stretch (a file cut anywhere begins out of step, and that is no damage).
    if (in_step_ && video_.found) damage_.add(offset);
    in_step_ = false;
}

size_t Demuxer::parse_transport(const uint8_t* d, size_t n, uint64_t offset, bool at_end, std::vector<Piece>& out) {
    const size_t lead = packet_size_ - 188;
    size_t i = 0;
    while (n - i >= packet_size_) {
        if (d[i + lead] != sync_byte) {
            if (!lost_) lose_step(offset + i + lead);
            lost_ = true;
        }
        if (lost_) {
            // Lost: on to the next place where two packets line up (or the last one starts). The
            // second sync byte decides, so a buffer that ends before it waits for more.
            size_t j = i;
            for (; j + packet_size_ <= n; ++j) {
                if (d[j + lead] != sync_byte) continue;
                if (j + packet_size_ + lead < n) {
                    if (d[j + packet_size_ + lead] == sync_byte) break;
                } else if (at_end) {
                    break;
                } else {
                    return j;
                }
            }
            i = j;
            if (j + packet_size_ > n) break;
            lost_ = false;
        }
        in_step_ = true;
        transport_packet(d + i + lead, offset + i + lead, out);
        i += packet_size_;
    }
    return at_end ? n : i;
}

void Demuxer::transport_packet(const uint8_t* p, uint64_t offset, std::vector<Piece>& out) {
    const bool error = p[1] & 0x80, unit_start = p[1] & 0x40;
    const uint32_t pid = static_cast<uint32_t>(p[1] & 0x1F) << 8 | p[2];
    const uint32_t scrambled = p[3] >> 6, field_control = p[3] >> 4 & 3;
    const int continuity = p[3] & 0xF;
    const bool video = video_.found && pid == video_.pid;
    if (error) {
        if (video) damage_.add(offset);
        return;
    }
    size_t at = 4;
    if (field_control & 2) at = 5 + static_cast<size_t>(p[4]);  // the adaptation field
    if (at > 188 || ((field_control & 1) && at >= 188)) {
        if (video) damage_.add(offset);  // an adaptation field longer than the packet
        return;
    }
    if (!(field_control & 1)) return;
    const uint8_t* payload = p + at;
    const size_t length = 188 - at;
    if (pid == 0) {
        table_section(pid, payload, length, unit_start);
    } else if (std::any_of(programs_.begin(), programs_.end(), [&](const Program& m) { return m.map_pid == pid; })) {
        table_section(pid, payload, length, unit_start);
    } else if (video) {
        if (scrambled != 0) {
            damage_.add(offset);
            return;
        }
        if (duplicate(p, continuity)) return;  // its payload came already
        video_payload(payload, length, offset + at, unit_start, out);
    }
}

// A packet sent twice keeps its continuity counter and repeats the one before byte for byte, but
// for a program clock reference, which carries its own time. A counter that does not move on
// packets that differ is a multiplexer's fault, not a duplicate: those packets are video.
bool Demuxer::duplicate(const uint8_t* p, int continuity) {
    bool same = continuity == last_continuity_;
    if (same) {
        const bool pcr = (p[3] >> 4 & 2) && p[4] >= 7 && (p[5] & 0x10);
        constexpr size_t pcr_at = 6, pcr_size = 6;
        same = std::memcmp(p, last_packet_, pcr ? pcr_at : 188) == 0 &&
               (!pcr || std::memcmp(p + pcr_at + pcr_size, last_packet_ + pcr_at + pcr_size,
                                    188 - pcr_at - pcr_size) == 0);
    }
    last_continuity_ = continuity;
    std::memcpy(last_packet_, p, 188);
    return same;
}

void Demuxer::table_section(uint32_t pid, const uint8_t* p, size_t n, bool unit_start) {
    auto gathered = std::find_if(sections_.begin(), sections_.end(), [&](const auto& s) { return s.first == pid; });
    if (gathered == sections_.end()) gathered = sections_.insert(sections_.end(), {pid, {}});
    std::vector<uint8_t>& section = gathered->second;
    if (unit_start) {
        const size_t pointer = p[0];
        if (1 + pointer >= n) return;
        section.assign(p + 1 + pointer, p + n);
    } else if (!section.empty()) {
        section.insert(section.end(), p, p + n);
    } else {
        return;
    }
    if (section.size() < 3) return;
    const size_t total = 3 + ((static_cast<size_t>(section[1]) & 0x0F) << 8 | section[2]);
    if (section.size() < total) return;
    const std::vector<uint8_t> s(section.begin(), section.begin() + static_cast<std::ptrdiff_t>(total));
    section.clear();
    if (total < 12) return;
    const size_t end = total - 4;  // the CRC
    if (pid == 0 && s[0] == 0x00) {
        association_table(s, end);
    } else if (pid != 0 && s[0] == 0x02) {
        const uint32_t number = static_cast<uint32_t>(s[3]) << 8 | s[4];
        for (Program& program : programs_)
            if (program.map_pid == pid && program.number == number && !program.map_read) map_table(program, s, end);
    }
    if (!video_.found) choose_video();
}

void Demuxer::association_table(const std::vector<uint8_t>& s, size_t end) {
    if (!programs_.empty()) {
        ++associations_seen_;
        return;
    }
    for (size_t i = 8; i + 4 <= end; i += 4) {
        const uint32_t number = static_cast<uint32_t>(s[i]) << 8 | s[i + 1];
        const uint32_t pid = (static_cast<uint32_t>(s[i + 2]) & 0x1F) << 8 | s[i + 3];
        if (number != 0 && pid != 0 && pid != 0x1FFF) programs_.push_back({number, pid, false, {}});
    }
}

void Demuxer::map_table(Program& program, const std::vector<uint8_t>& s, size_t end) {
    program.map_read = true;
    size_t i = 12 + ((static_cast<size_t>(s[10]) & 0x0F) << 8 | s[11]);
    for (; i + 5 <= end; i += 5 + ((static_cast<size_t>(s[i + 3]) & 0x0F) << 8 | s[i + 4])) {
        const uint32_t type = s[i], pid = (static_cast<uint32_t>(s[i + 1]) & 0x1F) << 8 | s[i + 2];
        if (is_video_type(type)) program.videos.push_back({pid, type});
    }
}

bool Demuxer::programs_known() const {
    return !programs_.empty() && (associations_seen_ >= 3 || std::all_of(programs_.begin(), programs_.end(),
                                                                          [](const Program& p) { return p.map_read; }));
}

// The video asked for, once the maps that decide it have been read.
void Demuxer::choose_video() {
    auto take = [&](const Program& program, const ProgramVideo& v) {
        video_.found = true;
        video_.pid = v.pid;
        video_.program = program.number;
        video_.stream_type = v.stream_type;
    };
    const size_t wanted = static_cast<size_t>(std::max(choice_.stream, 0));
    size_t counted = 0;
    for (const Program& program : programs_) {
        if (choice_.program && program.number != choice_.program) continue;
        // Programs are counted in their table's order: one whose map has not come yet holds the
        // count up, for a while.
        if (!program.map_read) {
            if (associations_seen_ < 3 && !choice_.pid) return;
            continue;
        }
        for (const ProgramVideo& v : program.videos) {
            if (choice_.pid ? v.pid == choice_.pid : counted == wanted) return take(program, v);
            ++counted;
        }
    }
}

void Demuxer::video_payload(const uint8_t* p, size_t n, uint64_t offset, bool unit_start, std::vector<Piece>& out) {
    if (unit_start) {
        in_pes_header_ = true;
        pes_header_at_ = offset;
        pes_is_video_ = false;
        pes_header_.clear();
        pes_header_where_.clear();
    }
    if (!in_pes_header_) {
        if (pes_is_video_) emit(offset, n, out);
        return;
    }
    // Gather the PES header, which may run into the next packets.
    size_t used = 0;
    while (used < n) {
        pes_header_.push_back(p[used++]);
        const size_t have = pes_header_.size();
        if (have == 4 && (!is_prefix(pes_header_.data()) || !is_video_id(pes_header_[3]))) {
            in_pes_header_ = false;  // no video PES: nothing of it is read
            damage_.add(offset);
            return;
        }
        if (have < 9) continue;
        const size_t header = pes_header_length(pes_header_.data(), have);
        if (header == SIZE_MAX) {
            in_pes_header_ = false;
            damage_.add(offset);
            return;
        }
        if (header != 0 && have >= header) {
            in_pes_header_ = false;
            pes_is_video_ = true;
            video_.stream_id = pes_header_[3];
            if (watcher_) {
                pes_header_where_.push_back({offset, static_cast<uint32_t>(used)});
                watcher_->video_header(pes_header_, pes_header_where_, emitted_);
            }
            emit(offset + used, n - used, out);
            return;
        }
        if (have >= max_carry) {
            in_pes_header_ = false;
            damage_.add(offset);
            return;
        }
    }
    if (watcher_) pes_header_where_.push_back({offset, static_cast<uint32_t>(n)});
}

}  // namespace container
