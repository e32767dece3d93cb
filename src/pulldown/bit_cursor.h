// The bit cursor: the bits of the block stream, most significant bit of each byte first.
//
// A header rule overwrites a bit in place just before reading it. Each block goes to the output
// once the cursor has left it, and the last block up to the cursor's last whole byte when the job
// completes its output, so the output is the input with only the rewritten bits changed.
//
//   start(c)               a newly opened input: the cursor at its first bit, the first block read
//   read_bit(c)            next bit, 0 at the end of the stream
//   read_bits(c, n)        next n bits (0..32), first bit most significant
//   peek_bits(c, n)        the same without moving (1..32); sees at most 4 bytes past a full block
//                          and gives 0 if the stream ends inside the peek
//   write_bit(c, v)        overwrites the bit the next read_bit returns; the cursor stays
//   replace_bits(c, n, v)  writes v over the next n bits and reads them: the field read-and-replace
//   next_start_code(c)     moves to just after the next 00 00 01; false when the stream ends first,
//                          or when a cancel is seen at the prefix it finds: then walk.search_ended,
//                          which a prefix that ends the stream sets too
//   skip_user_data(c)      reads bytes up to the next 00 00 01 (not consumed) or the end
//   byte_follows(c)        whether the stream holds a byte after the one at the cursor; nothing moves
//   complete_output(c)     writes what the cursor has passed and, when the input file itself ends
//                          with a sequence end code, completes it (the walk stops after its prefix)
//
// A failure of the stream underneath is sticky: its error stays in walk.failure, and from then on
// the cursor stands at the end of the stream: it reads zeros, writes nothing and finds no start code.
// A cancel request (walk.cancel_requested) seen as the cursor leaves a full block, or at a prefix a
// search finds, ends the stream there in the same way, with walk.cancelled set: from the job's first
// byte on, no more than a block is read after it.
// The fields are the cursor's own; other code reads them and never writes them (but the requests).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

#include "pulldown/block_stream.h"
#include "pulldown/walk_state.h"

namespace pulldown {

struct BitCursor {
    BlockStream* stream = nullptr;
    // Where each peek reports how far the input has been read (the published progress), if set.
    std::atomic<uint64_t>* published_position = nullptr;
    WalkState walk{};

    int32_t block_pos = 0;      // index of the current byte in the block
    int32_t bits_left = 8;      // bits of the current byte not yet read
    // A double, as the average bit rate divides it; it counts whole bits exactly up to 2^53.
    double bits_read = 0;

    // Every operation bit by bit, with no bulk path: the reference the bulk paths are checked against.
    bool literal = false;
    // Writes nothing: every rewrite only reads the field, so the stream's own values are what the
    // handlers see (plughost's look at a stream).
    bool read_only = false;
};

// Whether the stream underneath has failed.
inline bool failed(const BitCursor& c) { return c.walk.failure != Error::none; }

// The cursor of a job that has not opened its input yet.
void reset_cursor(BitCursor& c);
Status start(BitCursor& c);

uint32_t read_bit(BitCursor& c);
// read_bits and peek_bits near a block's end, at the end of the stream and for the literal cursor.
uint32_t read_bits_at_edge(BitCursor& c, int n);
uint32_t peek_bits_at_edge(BitCursor& c, int n);

// The n bits (1 to 32) that follow the first skip bits (0 to 7) of the 8 bytes at p.
inline uint32_t bits_at(const unsigned char* p, uint32_t skip, int n) {
    uint64_t window;
    std::memcpy(&window, p, 8);
    if constexpr (std::endian::native == std::endian::little) window = __builtin_bswap64(window);
    return static_cast<uint32_t>(window << skip >> (64 - n));
}

// The n bits (1 to 32) at the cursor, when the 8 bytes from its byte lie in the block: they use 39
// bits at most, so no block boundary is met on the way. Headers are read field by field, so this
// is the walk's most frequent step.
inline bool bits_in_block(const BitCursor& c, int n, uint32_t& value) {
    if (c.literal || c.walk.end_of_stream || n <= 0 || c.block_pos + 8 > c.stream->block_size()) return false;
    value = bits_at(c.stream->bytes_at(c.block_pos), static_cast<uint32_t>(8 - c.bits_left), n);
    return true;
}

inline void publish_position(BitCursor& c) {
    if (c.published_position) c.published_position->store(c.stream->position(), std::memory_order_relaxed);
}

inline uint32_t read_bits(BitCursor& c, int n) {
    uint32_t value;
    if (!bits_in_block(c, n, value)) return read_bits_at_edge(c, n);
    const int used = (8 - c.bits_left) + n;
    c.block_pos += used / 8;
    c.bits_left = 8 - used % 8;
    c.bits_read += n;
    return value;
}

inline uint32_t peek_bits(BitCursor& c, int n) {
    uint32_t value;
    if (!bits_in_block(c, n, value)) return peek_bits_at_edge(c, n);
    publish_position(c);
    return value;
}

void write_bit(BitCursor& c, uint32_t v);
uint32_t replace_bits(BitCursor& c, int n, uint32_t value);

// A header read from the block's bytes at once, the cursor moved past it afterwards: for a header
// the walk meets often and rewrites nothing (the slice), whose fields, read through the cursor one
// by one, would cost more than its search. The reader gives zeros past `limit` bits and remembers
// that it was asked for them.
struct BlockBits {
    const unsigned char* bytes;  // from the cursor's byte
    uint32_t bit;                // read so far, counted from the first bit of that byte
    uint32_t limit;
    bool overrun = false;
};

inline uint32_t peek_bits(BlockBits& r, int n) {
    if (r.bit + static_cast<uint32_t>(n) > r.limit) {
        r.overrun = true;
        return 0;
    }
    return bits_at(r.bytes + r.bit / 8, r.bit % 8, n);  // within limit / 8 + 8 bytes
}

inline uint32_t read_bits(BlockBits& r, int n) {
    const uint32_t value = peek_bits(r, n);
    r.bit += static_cast<uint32_t>(n);
    return value;
}

// Runs read(bits) over the next bytes of the block, at most in_block_most of them, and moves the
// cursor past what it read; false, the cursor as it was, where the block ends sooner or the header
// is longer. Reading inside the block, no boundary is met: the cursor moves as read_bits would.
constexpr int32_t in_block_most = 24;
static_assert(ScannedRuns::after_bytes >= in_block_most + 8, "a header read at once lies in the copy");
template <class Read>
bool read_in_block(BitCursor& c, Read&& read) {
    if (c.literal || c.walk.end_of_stream || c.block_pos + in_block_most + 8 > c.stream->block_size()) return false;
    const uint32_t skip = static_cast<uint32_t>(8 - c.bits_left);
    BlockBits bits{c.stream->bytes_at(c.block_pos), skip, 8 * in_block_most};
    read(bits);
    if (bits.overrun) return false;
    c.block_pos += static_cast<int32_t>(bits.bit / 8);
    c.bits_left = 8 - static_cast<int32_t>(bits.bit % 8);
    c.bits_read += bits.bit - skip;
    return true;
}

// Whether the cancel request has been seen, looking at it now; once seen it holds, and no search
// finds a start code any more.
bool cancel_seen(BitCursor& c);
bool next_start_code(BitCursor& c);
void skip_user_data(BitCursor& c);
bool byte_follows(BitCursor& c);
Status complete_output(BitCursor& c);

// The literal byte-by-byte search, for checking the bulk search against it.
bool next_start_code_bitwise(BitCursor& c);
void skip_user_data_bitwise(BitCursor& c);

}  // namespace pulldown
