// The container readers against ffmpeg: the pieces they find, laid end to end, are the video
// elementary stream that ffmpeg extracts, byte for byte, however the file is cut into buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/demux.h"
#include "container/payload_copy.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string file(const std::string& name) { return std::string(CONTAINER_DIR) + "/" + name; }

struct Read {
    std::vector<container::Piece> pieces;
    container::VideoInfo video;
    size_t largest_carry = 0;
};

// Feeds the file in buffers of random sizes (max_chunk 0: whole), as a reader of a file does:
// what the demuxer has not done with goes again at the front of the next buffer.
Read demux(const Bytes& b, container::Kind kind, container::VideoChoice stream, size_t max_chunk, uint32_t seed) {
    container::Demuxer d(kind, stream);
    Read r;
    std::mt19937 rng(seed);
    Bytes buffer;
    uint64_t offset = 0;
    size_t pos = 0;
    for (;;) {
        const size_t want = max_chunk ? 1 + rng() % max_chunk : b.size();
        const size_t n = std::min(want, b.size() - pos);
        buffer.insert(buffer.end(), b.begin() + static_cast<std::ptrdiff_t>(pos),
                      b.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        const bool at_end = pos == b.size();
        const size_t used = d.parse(buffer.data(), buffer.size(), offset, at_end, r.pieces);
        r.largest_carry = std::max(r.largest_carry, buffer.size() - used);
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        offset += used;
        if (at_end) break;
    }
    r.video = d.video();
    return r;
}

Bytes joined(const Bytes& b, const std::vector<container::Piece>& pieces) {
    Bytes es;
    for (const auto& p : pieces) es.insert(es.end(), b.begin() + static_cast<std::ptrdiff_t>(p.offset),
                                           b.begin() + static_cast<std::ptrdiff_t>(p.offset + p.length));
    return es;
}

container::VideoChoice of_program(uint32_t number) {
    container::VideoChoice c;
    c.program = number;
    return c;
}
container::VideoChoice of_pid(uint32_t pid) {
    container::VideoChoice c;
    c.pid = pid;
    return c;
}

struct Case {
    const char* name;
    const char* file;
    container::Kind kind;
    container::VideoChoice stream;
    const char* extracted;  // ffmpeg's elementary stream of that video
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case cases[] = {
    {"vob", "vob.vob", container::Kind::program, -1, "vob.vob.es"},
    {"dvd_with_navigation_packets", "dvd.vob", container::Kind::program, -1, "dvd.vob.es"},
    {"small_packets", "small_packets.mpg", container::Kind::program, -1, "small_packets.mpg.es"},
    {"mpeg1_system_stream", "mpeg1.mpg", container::Kind::program, -1, "mpeg1.mpg.es"},
    {"transport", "ts.ts", container::Kind::transport, -1, "ts.ts.es"},
    {"m2ts", "m2ts.m2ts", container::Kind::transport_m2ts, -1, "m2ts.m2ts.es"},
    {"second_video_of_a_transport", "two_videos.ts", container::Kind::transport, 1, "two_videos.ts.1.es"},
    {"second_video_of_a_program", "two_videos.vob", container::Kind::program, 1, "two_videos.vob.1.es"},
    // ffmpeg gives the second program's video PID 0x101.
    {"second_program_by_number", "two_programs.ts", container::Kind::transport, of_program(2),
     "two_programs.ts.1.es"},
    {"second_program_by_pid", "two_programs.ts", container::Kind::transport, of_pid(0x101), "two_programs.ts.1.es"},
    {"second_program_counted_over_all", "two_programs.ts", container::Kind::transport, 1, "two_programs.ts.1.es"},
};

class Demux : public ::testing::TestWithParam<Case> {};

TEST_P(Demux, PiecesAreTheVideoFfmpegExtracts) {
    const Case& c = GetParam();
    const Bytes b = read_file(file(c.file));
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(container::detect(b.data(), b.size()), c.kind);
    const Bytes expected = read_file(file(c.extracted));
    ASSERT_FALSE(expected.empty());

    const Read whole = demux(b, c.kind, c.stream, 0, 0);
    ASSERT_TRUE(whole.video.found);
    EXPECT_TRUE(joined(b, whole.pieces) == expected) << "whole file";
    // In order, apart and inside the file; the video is never all of it.
    uint64_t end = 0, video = 0;
    for (const auto& p : whole.pieces) {
        EXPECT_GE(p.offset, end);
        end = p.offset + p.length;
        video += p.length;
    }
    EXPECT_LE(end, b.size());
    EXPECT_LT(video, b.size());

    for (uint32_t seed : {1u, 2u, 3u}) {
        for (size_t chunk : {7u, 300u, 5000u, 70000u}) {
            const Read cut = demux(b, c.kind, c.stream, chunk, seed);
            EXPECT_TRUE(joined(b, cut.pieces) == expected) << "buffers up to " << chunk << " bytes, seed " << seed;
            EXPECT_LE(cut.largest_carry, container::Demuxer::max_carry);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Files, Demux, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Detect, TellsTheKindsApart) {
    const Bytes es = {0, 0, 1, 0xB3, 0x16, 0, 0xF0, 0x15};
    EXPECT_EQ(container::detect(es.data(), es.size()), container::Kind::elementary);
    Bytes ts(188 * 4, 0xFF);
    for (size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
    EXPECT_EQ(container::detect(ts.data(), ts.size()), container::Kind::transport);
    // Cut in the middle of a packet: found where the packets line up.
    EXPECT_EQ(container::detect(ts.data() + 100, ts.size() - 100), container::Kind::transport);
    const Bytes ps = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8};
    EXPECT_EQ(container::detect(ps.data(), ps.size()), container::Kind::program);
    // Cut inside a pack: told by the whole pack header further on, a packet behind it.
    for (const char* name : {"vob.vob", "mpeg1.mpg"}) {
        const Bytes b = read_file(file(name));
        EXPECT_EQ(container::detect(b.data() + 1000, 65536), container::Kind::program) << name;
    }

    // Zero bytes may stand before the first start code; other bytes make it no stream of ours.
    const auto with = [](Bytes front, const Bytes& b) {
        front.insert(front.end(), b.begin(), b.end());
        return front;
    };
    const struct {
        const char* name;
        Bytes bytes;
        container::Kind kind;
    } cases[] = {
        {"six zero bytes, a pack header", with(Bytes(6, 0), ps), container::Kind::program},
        {"six zero bytes, a sequence header", with(Bytes(6, 0), es), container::Kind::elementary},
        {"a byte, then a pack header", with({0x12}, ps), container::Kind::unknown},
        {"text", {'h', 'e', 'l', 'l', 'o', '\n'}, container::Kind::unknown},
        {"zero bytes only", Bytes(100, 0), container::Kind::unknown},
        {"a group of pictures first", {0, 0, 1, 0xB8, 0, 8, 0, 0}, container::Kind::unknown},
        {"zero bytes past the span the sniffer reads", with(Bytes(container::detect_span, 0), ps),
         container::Kind::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(container::detect(c.bytes.data(), c.bytes.size()), c.kind) << c.name;
}

uint32_t pid_of(const uint8_t* p) { return static_cast<uint32_t>(p[1] & 0x1F) << 8 | p[2]; }

TEST(Demux, DuplicatesAreDroppedAndDamagedVideoPacketsCounted) {
    const Bytes b = read_file(file("ts.ts"));
    const Bytes expected = read_file(file("ts.ts.es"));
    const uint32_t pid = demux(b, container::Kind::transport, -1, 0, 0).video.pid;
    // Every video packet sent twice (a duplicate repeats it byte for byte), and a copy flagged
    // with a transport error, one whose adaptation field is longer than the packet and a
    // scrambled one put in between: the video read is the same, and each damaged one counted
    // where it lies.
    Bytes doubled;
    std::vector<uint64_t> damaged;
    for (size_t i = 0; i + 188 <= b.size(); i += 188) {
        const uint8_t* p = &b[i];
        doubled.insert(doubled.end(), p, p + 188);
        if (pid_of(p) != pid) continue;
        doubled.insert(doubled.end(), p, p + 188);
        Bytes broken(p, p + 188);
        broken[1] |= 0x80;
        Bytes too_long(p, p + 188);
        too_long[3] |= 0x30;
        too_long[4] = 190;
        Bytes scrambled(p, p + 188);
        scrambled[3] |= 0x80;
        for (const Bytes* bad : {&broken, &too_long, &scrambled}) {
            damaged.push_back(doubled.size());
            doubled.insert(doubled.end(), bad->begin(), bad->end());
        }
    }
    container::Demuxer d(container::Kind::transport);
    std::vector<container::Piece> pieces;
    d.parse(doubled.data(), doubled.size(), 0, true, pieces);
    EXPECT_TRUE(joined(doubled, pieces) == expected);
    EXPECT_EQ(d.damage().packets, damaged.size());
    damaged.resize(container::Damage::offsets_kept);
    EXPECT_EQ(d.damage().offsets, damaged);
    EXPECT_TRUE(joined(doubled, demux(doubled, container::Kind::transport, -1, 4096, 5).pieces) == expected);
}

TEST(Demux, ACounterThatNeverMovesIsNoDuplicate) {
    // A multiplexer that leaves the video's continuity counter at 0: packets that differ are
    // all video, and nothing was passed over.
    Bytes b = read_file(file("ts.ts"));
    const Bytes expected = read_file(file("ts.ts.es"));
    const uint32_t pid = demux(b, container::Kind::transport, -1, 0, 0).video.pid;
    for (size_t i = 0; i + 188 <= b.size(); i += 188)
        if (pid_of(&b[i]) == pid) b[i + 3] &= 0xF0;
    container::Demuxer d(container::Kind::transport);
    std::vector<container::Piece> pieces;
    d.parse(b.data(), b.size(), 0, true, pieces);
    EXPECT_TRUE(joined(b, pieces) == expected);
    EXPECT_EQ(d.damage().packets, 0u);
}

TEST(Demux, LostSyncIsCountedOnceWhereItWasLost) {
    Bytes b = read_file(file("ts.ts"));
    // Cut in the middle of a packet at the start: no damage, that is where the file begins.
    const Bytes cut(b.begin() + 100, b.end());
    container::Demuxer start(container::Kind::transport);
    std::vector<container::Piece> pieces;
    start.parse(cut.data(), cut.size(), 0, true, pieces);
    EXPECT_EQ(start.damage().packets, 0u);
    // Fifty bytes lost at a packet's start: one stretch, at the offset where that packet was due.
    const size_t at = 188 * 2000;
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 50));
    container::Demuxer d(container::Kind::transport);
    pieces.clear();
    d.parse(b.data(), b.size(), 0, true, pieces);
    EXPECT_EQ(d.damage().packets, 1u);
    EXPECT_EQ(d.damage().offsets, std::vector<uint64_t>{at});
}

TEST(Demux, ProgramsAreListedWithTheirVideo) {
    const Bytes b = read_file(file("two_programs.ts"));
    container::Demuxer d(container::Kind::transport);
    std::vector<container::Piece> pieces;
    d.parse(b.data(), b.size(), 0, true, pieces);
    ASSERT_TRUE(d.programs_known());
    ASSERT_EQ(d.programs().size(), 2u);
    // ffmpeg's numbers: programs 1 and 2, maps on 0x1000 and 0x1001, videos on 0x100 and 0x101.
    EXPECT_EQ(d.programs()[0].number, 1u);
    EXPECT_EQ(d.programs()[0].map_pid, 0x1000u);
    ASSERT_EQ(d.programs()[1].videos.size(), 1u);
    EXPECT_EQ(d.programs()[1].videos[0].pid, 0x101u);
    EXPECT_EQ(d.video().pid, 0x100u);
    EXPECT_EQ(d.video().program, 1u);
}

// A copy through PayloadCopy as the editor makes one: the video read in blocks with a look ahead,
// written back in the same blocks, one byte of it changed.
struct Copied {
    Bytes video, output;
    uint64_t most_held = 0;  // file bytes read but not yet written, at most
    size_t held_at_most = 0;  // as the copy counts them: bytes it kept in memory
};

// held: the most bytes without video held before they are read again from the file (0: no reads again).
Copied copy(const Bytes& in, container::Kind kind, container::VideoChoice stream, size_t block, std::optional<size_t> change_at,
            bool whole = true, size_t held = 0) {
    Copied c;
    size_t pos = 0;
    container::PayloadCopy p(
        kind, stream,
        [&](uint8_t* dst, size_t n, size_t& got) {
            got = std::min(n, in.size() - pos);
            std::memcpy(dst, in.data() + pos, got);
            pos += got;
            return true;
        },
        [&](const uint8_t* src, size_t n) {
            c.output.insert(c.output.end(), src, src + n);
            return true;
        },
        container::PayloadCopy::file_chunk, held ? held : container::PayloadCopy::held_most);
    if (held)
        p.read_again_with([&](uint64_t offset, uint8_t* dst, size_t n) {
            EXPECT_LE(offset + n, pos) << "read again before it was read";
            std::memcpy(dst, in.data() + offset, n);
            return true;
        });
    Bytes buffer(block);
    for (;;) {
        size_t got = 0;
        EXPECT_TRUE(p.read(buffer.data(), block, got));
        uint8_t ahead[4];
        size_t peeked = 0;
        EXPECT_TRUE(p.peek(ahead, 4, peeked));
        for (size_t i = 0; i < got; ++i)
            if (change_at && c.video.size() + i == *change_at) buffer[i] ^= 0x10;
        c.video.insert(c.video.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
        EXPECT_TRUE(p.write(buffer.data(), got));
        c.most_held = std::max<uint64_t>(c.most_held, p.position() - c.output.size());
        if (got < block) break;
    }
    EXPECT_TRUE(whole ? p.finish() : p.finish_written());
    c.held_at_most = p.most_held();
    return c;
}

TEST_P(Demux, ACopyChangesOnlyTheVideoBytesWritten) {
    const Case& c = GetParam();
    const Bytes in = read_file(file(c.file));
    const Bytes expected = read_file(file(c.extracted));
    const Read whole = demux(in, c.kind, c.stream, 0, 0);

    const Copied same = copy(in, c.kind, c.stream, 32768, std::nullopt);
    EXPECT_TRUE(same.video == expected);
    EXPECT_TRUE(same.output == in);
    EXPECT_LT(same.most_held, 4 * container::PayloadCopy::file_chunk);

    // One changed video byte lands in its place in the file and nowhere else.
    const size_t at = expected.size() / 2;
    uint64_t file_offset = 0, counted = 0;
    for (const auto& p : whole.pieces) {
        if (at < counted + p.length) {
            file_offset = p.offset + (at - counted);
            break;
        }
        counted += p.length;
    }
    const Copied changed = copy(in, c.kind, c.stream, 4096, at);
    ASSERT_EQ(changed.output.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(changed.output[i], i == file_offset ? in[i] ^ 0x10 : in[i]) << "byte " << i;
}

TEST(PayloadCopy, ALongStretchWithoutVideoIsNotHeld) {
    // The video, then 40 MB of null packets: a look ahead past the last block reads all of them
    // before the block is written back. Only the first few are held; the rest are read again.
    Bytes in = read_file(file("ts.ts"));
    Bytes null_packet(188, 0xFF);
    null_packet[0] = 0x47;
    null_packet[1] = 0x1F;
    null_packet[2] = 0xFF;
    null_packet[3] = 0x10;
    for (int i = 0; i < 40 * 1000 * 1000 / 188; ++i) in.insert(in.end(), null_packet.begin(), null_packet.end());
    constexpr size_t held = 1 << 20;
    const Copied c = copy(in, container::Kind::transport, 0, 32768, std::nullopt, true, held);
    EXPECT_TRUE(c.output == in);
    EXPECT_TRUE(c.video == read_file(file("ts.ts.es")));
    EXPECT_LE(c.held_at_most, held + container::PayloadCopy::file_chunk);
    // Without reads again, all of it is held.
    EXPECT_GT(copy(in, container::Kind::transport, 0, 32768, std::nullopt).held_at_most, 30u * 1000 * 1000);
}

// A time stamp as 13818-1 writes it: prefix, then 3, 15 and 15 bits of the value, each followed by
// a marker bit.
Bytes time_stamp(uint8_t prefix, uint64_t v) {
    return {static_cast<uint8_t>(prefix << 4 | (v >> 29 & 0x0E) | 1), static_cast<uint8_t>(v >> 22),
            static_cast<uint8_t>((v >> 14 & 0xFE) | 1), static_cast<uint8_t>(v >> 7), static_cast<uint8_t>((v << 1 & 0xFE) | 1)};
}

// A transport packet of PID 0x100 whose payload is `payload`, the rest filled by its adaptation field.
Bytes video_packet(bool unit_start, int continuity, const Bytes& payload) {
    Bytes p = {0x47, static_cast<uint8_t>(unit_start ? 0x41 : 0x01), 0x00, static_cast<uint8_t>(0x30 | continuity)};
    const size_t field = 188 - 4 - payload.size();  // its length byte included
    p.push_back(static_cast<uint8_t>(field - 1));
    if (field > 1) p.push_back(0x00);
    p.resize(188 - payload.size(), 0xFF);
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PayloadCopy, ATimeStampInAHeaderThatRunsOverSeveralPacketsFollowsTheVideo) {
    // 16x16 at 25 frames a second, interlaced: three I frames, the first shown for three fields.
    const Bytes sequence = {0, 0, 1, 0xB3, 0x01, 0x00, 0x10, 0x13, 0xFF, 0xFF, 0xE0, 0x80,
                            0, 0, 1, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
    auto picture = [](uint8_t temporal_reference, bool repeat_first_field) {
        return Bytes{0, 0, 1, 0x00, 0x00, static_cast<uint8_t>(temporal_reference << 6 | 0x0F), 0xFF, 0xF8,
                     0, 0, 1, 0xB5, 0x8F, 0xFF, 0xF3, static_cast<uint8_t>(repeat_first_field ? 0xC3 : 0xC1), 0x80,
                     0, 0, 1, 0x01, 0x12, 0x34, 0x56};
    };
    const Bytes second_slice = {0, 0, 1, 0x02, 0x12, 0x34, 0x56};
    const Bytes end = {0, 0, 1, 0xB7};
    const Bytes pes_start = {0, 0, 1, 0xE0, 0x00, 0x00, 0x80, 0x80};
    // The first packet holds the first two frames; the second's header (its PTS, then stuffing)
    // begins in one packet and ends in another, null packets between them.
    const Bytes first = pes_start + Bytes{0x05} + time_stamp(2, 90000);
    const Bytes second_header = pes_start + Bytes{0x0F} + time_stamp(2, 97200) + Bytes(10, 0xFF);
    const Bytes in_ts = read_file(file("ts.ts"));
    Bytes in;
    for (const uint32_t table : {0x0000u, 0x1000u})  // ffmpeg's association table and program map
        for (size_t i = 0; i + 188 <= in_ts.size(); i += 188)
            if (pid_of(&in_ts[i]) == table) {
                in = in + Bytes(in_ts.begin() + static_cast<std::ptrdiff_t>(i), in_ts.begin() + static_cast<std::ptrdiff_t>(i + 188));
                break;
            }
    ASSERT_EQ(in.size(), 2u * 188);
    Bytes null_packet(188, 0xFF);
    null_packet[0] = 0x47;
    null_packet[1] = 0x1F;
    null_packet[3] = 0x10;
    in = in + video_packet(true, 0, first + sequence + picture(0, true) + picture(1, false) + second_slice);
    const size_t second_at = in.size();
    in = in + video_packet(true, 1, Bytes(second_header.begin(), second_header.begin() + 16));
    const size_t nulls_at = in.size();
    const Bytes rest = video_packet(false, 2, Bytes(second_header.begin() + 16, second_header.end()) + picture(2, false) + end);
    for (int i = 0; i < 4; ++i) in = in + null_packet;
    in = in + rest;

    // The video written back as read, one byte at a time, the file read a little or all at once.
    size_t most_held = 0;
    auto retimed = [&](size_t chunk) {
        Bytes out;
        size_t pos = 0;
        container::PayloadCopy p(
            container::Kind::transport, 0,
            [&](uint8_t* dst, size_t n, size_t& got) {
                got = std::min(n, in.size() - pos);
                std::memcpy(dst, in.data() + pos, got);
                pos += got;
                return true;
            },
            [&](const uint8_t* src, size_t n) {
                out.insert(out.end(), src, src + n);
                return true;
            },
            chunk);
        p.retime();
        for (uint8_t b = 0;;) {
            size_t got = 0;
            EXPECT_TRUE(p.read(&b, 1, got));
            if (!got) break;
            EXPECT_TRUE(p.write(&b, 1));
        }
        EXPECT_TRUE(p.finish());
        most_held = p.most_held();
        return out;
    };
    // The third frame starts 3 + 2 fields (of 1800 ticks) after the first: its PTS moves from
    // 97200 to 99000, however the file was read; no other byte changes.
    Bytes want = in;
    const Bytes moved = time_stamp(2, 99000);
    std::copy(moved.begin(), moved.end(), want.begin() + static_cast<std::ptrdiff_t>(second_at + 188 - 16 + 9));
    EXPECT_TRUE(retimed(container::PayloadCopy::file_chunk) == want);
    EXPECT_TRUE(retimed(container::Demuxer::max_carry) == want);

    // A header spread over more than a megabyte of other packets is not waited for: its time stamp
    // stays as it was, and what the copy holds stays small.
    in.resize(nulls_at);
    for (int i = 0; i < 6000; ++i) in.insert(in.end(), null_packet.begin(), null_packet.end());
    in = in + rest;
    EXPECT_TRUE(retimed(container::PayloadCopy::file_chunk) == in);
    EXPECT_TRUE(retimed(container::Demuxer::max_carry) == in);
    EXPECT_LT(most_held, 1100u * 1000);
}

}  // namespace
