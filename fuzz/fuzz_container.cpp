// The container readers on any bytes: the first byte picks the kind, the stream and how the file is
// cut into buffers; the rest is the file. Invariants: the pieces lie inside the file, in order and
// apart; what a call leaves undone is never more than max_carry bytes; and the pieces do not depend
// on how the file was cut.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "container/demux.h"

namespace {

std::vector<container::Piece> read_all(const uint8_t* b, size_t n, container::Kind kind, int stream, size_t chunk) {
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
    const int stream = (data[0] >> 2 & 3) == 3 ? -1 : data[0] >> 2 & 3;
    const size_t chunk = 1 + (data[0] >> 4) * 37;
    const uint8_t* b = data + 1;
    const size_t n = size - 1;
    const auto whole = read_all(b, n, kind, stream, 0);
    uint64_t end = 0;
    for (const auto& p : whole) {
        if (p.offset < end || p.offset + p.length > n) {
            std::fprintf(stderr, "broke the invariant: piece at %llu of %u bytes\n",
                         static_cast<unsigned long long>(p.offset), p.length);
            std::abort();
        }
        end = p.offset + p.length;
    }
    const auto cut = read_all(b, n, kind, stream, chunk);
    if (cut.size() != whole.size()) {
        std::fprintf(stderr, "broke the invariant: %zu pieces whole, %zu cut\n", whole.size(), cut.size());
        std::abort();
    }
    for (size_t i = 0; i < cut.size(); ++i)
        if (cut[i].offset != whole[i].offset || cut[i].length != whole[i].length) {
            std::fprintf(stderr, "broke the invariant: piece %zu differs when cut\n", i);
            std::abort();
        }
    return 0;
}
