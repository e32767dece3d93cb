// The container readers on any bytes: the first byte picks the kind, the stream and how the file is
// cut into buffers; the rest is the file. Invariants: the pieces lie inside the file, in order and
// apart; what a call leaves undone is never more than max_carry bytes; and the pieces do not depend
// on how the file was cut, nor do the damaged packets counted; the copy changes exactly the bytes of
// the pieces, whatever its reads; and the copy whose time stamps follow the video keeps the video's
// bytes, does not depend on its reads, and is what the changes it shows for an edit in place make.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/demux.h"
#include "container/payload_copy.h"

namespace {

[[noreturn]] void broke(const char* what) {
    std::fprintf(stderr, "broke the invariant: %s\n", what);
    std::abort();
}

// A copy of the file read in short reads of `chunk` bytes, its output gathered in `out`; parts
// without video past the few held are read again from the file when their turn comes. `use` runs
// the copy.
template <class Use>
std::vector<uint8_t> cut_copy(const uint8_t* b, size_t n, container::Kind kind, container::VideoChoice stream, size_t chunk,
                              Use use) {
    size_t at = 0;
    std::vector<uint8_t> out;
    container::PayloadCopy copy(
        kind, stream,
        [&](uint8_t* dst, size_t want, size_t& got) {
            got = std::min({want, chunk, n - at});
            std::copy(b + at, b + at + got, dst);
            at += got;
            return true;
        },
        [&](const uint8_t* src, size_t len) {
            out.insert(out.end(), src, src + len);
            return true;
        },
        container::Demuxer::max_carry + chunk * 3, 2 * (container::Demuxer::max_carry + chunk * 3));
    copy.read_again_with([&](uint64_t offset, uint8_t* dst, size_t len) {
        if (offset > n || len > n - offset) broke("a part read again lies outside the file");
        std::copy(b + offset, b + offset + len, dst);
        return true;
    });
    use(copy);
    return out;
}

// The copy, its video read in steps of `step` (each step peeked first) and written back inverted:
// the output has the file's size, the video bytes inverted and every other byte as it was.
void copy_inverted(const uint8_t* b, size_t n, container::Kind kind, container::VideoChoice stream, size_t chunk, size_t step,
                   const std::vector<container::Piece>& pieces) {
    const std::vector<uint8_t> out = cut_copy(b, n, kind, stream, chunk, [&](container::PayloadCopy& copy) {
        std::vector<uint8_t> video(step), peeked(step);
        for (;;) {
            size_t got = 0, peek_got = 0;
            if (!copy.peek(peeked.data(), step, peek_got) || !copy.read(video.data(), step, got)) broke("a read failed");
            if (got != peek_got ||
                !std::equal(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(got), peeked.begin()))
                broke("a peek differs from the read after it");
            for (size_t i = 0; i < got; ++i) video[i] ^= 0xFF;
            if (!copy.write(video.data(), got)) broke("a write failed");
            if (got < step) break;
        }
        if (!copy.finish()) broke("the copy did not finish");
    });
    if (out.size() != n) broke("the copy's size differs from the file's");
    std::vector<uint8_t> want(b, b + n);
    for (const auto& p : pieces)
        for (uint32_t i = 0; i < p.length; ++i) want[p.offset + i] ^= 0xFF;
    if (out != want) broke("a byte of the copy is not as the pieces say");
}

// The copy with its time stamps following the video (written back as read), its video read in
// steps of `step`. watched: the changes an edit in place would record, shown in the file's order,
// each with the file's bytes as they were, give the copy when written into the file.
std::vector<uint8_t> copy_retimed(const uint8_t* b, size_t n, container::Kind kind, container::VideoChoice stream,
                                  size_t chunk, size_t step, bool watched = false) {
    std::vector<uint8_t> patched(b, b + n);
    uint64_t shown_to = 0;
    std::vector<uint8_t> out = cut_copy(b, n, kind, stream, chunk, [&](container::PayloadCopy& copy) {
        copy.retime();
        if (watched)
            copy.watch_writes([&](uint64_t offset, const uint8_t* was, const uint8_t* now, size_t len) {
                if (offset < shown_to || offset > n || len > n - offset) broke("a change out of order or outside the file");
                if (!std::equal(was, was + len, b + offset)) broke("a change's bytes as they were are not the file's");
                std::copy(now, now + len, patched.begin() + static_cast<std::ptrdiff_t>(offset));
                shown_to = offset + len;
                return true;
            });
        std::vector<uint8_t> video(step);
        for (;;) {
            size_t got = 0;
            if (!copy.read(video.data(), step, got) || !copy.write(video.data(), got)) broke("a retimed read failed");
            if (got < step) break;
        }
        if (!copy.finish()) broke("the retimed copy did not finish");
    });
    if (out.size() != n) broke("the retimed copy's size differs from the file's");
    if (watched && patched != out) broke("the changes shown do not make the retimed copy");
    return out;
}

// Retimed, the video's bytes stay as they were written and only bytes outside the video may change,
// the same whatever the reads.
void check_retimed(const uint8_t* b, size_t n, container::Kind kind, container::VideoChoice stream, size_t chunk, size_t step,
                   const std::vector<container::Piece>& pieces) {
    const std::vector<uint8_t> one = copy_retimed(b, n, kind, stream, chunk, step, true);
    const std::vector<uint8_t> other = copy_retimed(b, n, kind, stream, 1 + chunk * 7 % 4093, 1 + step * 5 % 997);
    if (one != other) broke("the retimed copy depends on how the file was read");
    for (const auto& p : pieces)
        if (!std::equal(b + p.offset, b + p.offset + p.length, one.begin() + static_cast<std::ptrdiff_t>(p.offset)))
            broke("a video byte changed in the retimed copy");
}

std::vector<container::Piece> read_all(const uint8_t* b, size_t n, container::Kind kind, container::VideoChoice stream, size_t chunk,
                                       container::Damage& damage) {
    container::Demuxer d(kind, stream);
    std::vector<container::Piece> pieces;
    std::vector<uint8_t> buffer;
    uint64_t offset = 0;
    size_t pos = 0;
    for (;;) {
        const size_t take = chunk ? std::min(chunk + pos % 7, n - pos) : n - pos;
        buffer.insert(buffer.end(), b + pos, b + pos + take);
        pos += take;
        const bool at_end = pos == n;
        const size_t used = d.parse(buffer.data(), buffer.size(), offset, at_end, pieces);
        if (used > buffer.size() || buffer.size() - used > container::Demuxer::max_carry + (at_end ? 0 : take)) {
            std::fprintf(stderr, "broke the invariant: %zu of %zu bytes left undone\n", buffer.size() - used,
                         buffer.size());
            std::abort();
        }
        if (at_end && used != buffer.size()) {
            std::fprintf(stderr, "broke the invariant: bytes left at the end\n");
            std::abort();
        }
        buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(used));
        offset += used;
        if (at_end) break;
    }
    damage = d.damage();
    // Neighbouring pieces are one piece, whichever call found them.
    std::vector<container::Piece> merged;
    for (const auto& p : pieces) {
        if (p.length == 0) continue;
        if (!merged.empty() && merged.back().offset + merged.back().length == p.offset)
            merged.back().length += p.length;
        else
            merged.push_back(p);
    }
    return merged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const container::Kind kinds[] = {container::Kind::program, container::Kind::transport,
                                            container::Kind::transport_m2ts, container::Kind::program};
    const container::Kind kind = kinds[data[0] & 3];
    container::VideoChoice stream = (data[0] >> 2 & 3) == 3 ? -1 : data[0] >> 2 & 3;
    if (stream.stream < 0 && kind != container::Kind::program) stream.pid = 0x100;  // ffmpeg's first video PID
    const size_t chunk = 1 + (data[0] >> 4) * 37;
    const uint8_t* b = data + 1;
    const size_t n = size - 1;
    container::Damage whole_damage, cut_damage;
    const auto whole = read_all(b, n, kind, stream, 0, whole_damage);
    uint64_t end = 0;
    for (const auto& p : whole) {
        if (p.offset < end || p.offset + p.length > n) {
            std::fprintf(stderr, "broke the invariant: piece at %llu of %u bytes\n",
                         static_cast<unsigned long long>(p.offset), p.length);
            std::abort();
        }
        end = p.offset + p.length;
    }
    const auto cut = read_all(b, n, kind, stream, chunk, cut_damage);
    if (cut_damage.packets != whole_damage.packets || cut_damage.offsets != whole_damage.offsets) {
        std::fprintf(stderr, "broke the invariant: %llu damaged packets whole, %llu cut\n",
                     static_cast<unsigned long long>(whole_damage.packets),
                     static_cast<unsigned long long>(cut_damage.packets));
        std::abort();
    }
    if (cut.size() != whole.size()) {
        std::fprintf(stderr, "broke the invariant: %zu pieces whole, %zu cut\n", whole.size(), cut.size());
        std::abort();
    }
    for (size_t i = 0; i < cut.size(); ++i)
        if (cut[i].offset != whole[i].offset || cut[i].length != whole[i].length) {
            std::fprintf(stderr, "broke the invariant: piece %zu differs when cut\n", i);
            std::abort();
        }
    copy_inverted(b, n, kind, stream, chunk + 60, 16 + (data[0] >> 4) * 211, whole);
    check_retimed(b, n, kind, stream, chunk + 60, 16 + (data[0] >> 4) * 211, whole);
    return 0;
}
