#include "pulldown/bit_cursor.h"

#include "mpeg2/start_code_scan.h"

namespace pulldown {
namespace {

// The stream failed: keep the first error and stand at the end, where nothing moves any more.
void fail(BitCursor& c, Status s) {
    if (!failed(c)) c.walk.failure = s.error;
    c.walk.end_of_stream = true;
    c.bits_left = 8;
}

// The cursor has just left the last byte of the block. A cancel seen here ends the stream after
// this block, whatever reads on: a long search, long user data or a header's long loop.
void end_of_block(BitCursor& c) {
    if (c.stream->block_size() == block_capacity && cancel_seen(c)) {
        c.walk.end_of_stream = true;
    } else if (c.stream->block_size() == block_capacity) {
        if (Status s = c.stream->read_block(block_capacity); !s.ok())
            fail(c, s);
        else if (c.stream->block_size() == 0)
            c.walk.end_of_stream = true;
    } else {
        c.walk.end_of_stream = true;
    }
    c.block_pos = 0;
}

// Passes k whole bytes at a byte boundary, k no more than the bytes left in the block.
void pass_bytes(BitCursor& c, int32_t k) {
    c.bits_read += 8.0 * k;
    c.block_pos += k;
    if (c.block_pos == c.stream->block_size()) end_of_block(c);
}

uint32_t read_bit_literal(BitCursor& c) {
    if (c.walk.end_of_stream) return 0;
    uint32_t bit = (c.stream->block()[c.block_pos] >> (c.bits_left - 1)) & 1u;
    c.bits_read += 1;
    if (--c.bits_left == 0) {
        c.bits_left = 8;
        if (++c.block_pos == c.stream->block_size()) end_of_block(c);
    }
    return bit;
}

uint32_t read_bits_literal(BitCursor& c, int n) {
    uint32_t result = 0;
    for (int i = 0; i < n; ++i) result = result * 2 + read_bit_literal(c);
    return result;
}

uint32_t peek_bits_literal(BitCursor& c, int n) {
    const unsigned char* source = c.stream->block();
    int32_t pos = c.block_pos;
    int32_t bits_left = c.bits_left;
    const int32_t size = c.stream->block_size();
    bool ended = c.walk.end_of_stream;
    unsigned char look_ahead[4];
    uint32_t result = 0;
    while (n > 0) {
        if (ended) return 0;
        result = result * 2 + ((source[pos] >> (bits_left - 1)) & 1u);
        --n;
        if (--bits_left == 0) {
            bits_left = 8;
            if (++pos == size) {
                if (size < block_capacity) {
                    ended = true;
                } else {
                    // Past a full block: borrow up to 4 bytes from the file.
                    uint32_t got = 0;
                    if (Status s = c.stream->look_ahead(look_ahead, got); !s.ok()) {
                        fail(c, s);
                        return 0;
                    }
                    if (got == 4)
                        source = look_ahead;
                    else
                        ended = true;
                }
                pos = 0;
            }
        }
    }
    publish_position(c);
    return result;
}

// n bits (1 to 32) that end before the block's last byte is left, so that no boundary step can
// happen on the way: the block position they end at, or -1 when they do not fit.
int32_t end_inside_block(const BitCursor& c, int n, int32_t& bits_left_after) {
    if (c.literal || c.walk.end_of_stream || n <= 0) return -1;
    const int used = (8 - c.bits_left) + n;
    const int32_t pos = c.block_pos + used / 8;
    if (pos >= c.stream->block_size()) return -1;
    bits_left_after = 8 - used % 8;
    return pos;
}

// The n bits at the cursor, taken from the block at once.
uint32_t bits_at_cursor(const BitCursor& c, int n) {
    const int used = (8 - c.bits_left) + n;
    const int bytes = (used + 7) / 8;  // at most 5, all inside the block
    const unsigned char* p = c.stream->block() + c.block_pos;
    uint64_t window = 0;
    for (int i = 0; i < bytes; ++i) window = (window << 8) | p[i];
    window >>= 8 * bytes - used;
    return static_cast<uint32_t>(window & ((uint64_t{1} << n) - 1));
}

}  // namespace

void reset_cursor(BitCursor& c) {
    c.block_pos = 0;
    c.bits_left = 8;
    c.bits_read = 0;
    reset_stream_state(c.walk);
}

Status start(BitCursor& c) {
    reset_cursor(c);
    // The literal reference reads and writes block by block, so that it checks the runs as well.
    c.stream->use_runs(!c.literal);
    if (Status s = c.stream->start(); !s.ok()) {
        fail(c, s);
        return s;
    }
    if (c.stream->block_size() == 0) c.walk.end_of_stream = true;
    return ok_status;
}

// Polled where a search has found a start code prefix, at each block boundary and by the walker;
// once seen it holds.
bool cancel_seen(BitCursor& c) {
    if (!c.walk.cancelled && c.walk.cancel_requested.load(std::memory_order_relaxed) == 1) c.walk.cancelled = true;
    if (!c.walk.cancelled && c.walk.follows &&
        (c.walk.follows->cancel_requested.load(std::memory_order_relaxed) == 1 ||
         c.walk.follows->stop_requested.load(std::memory_order_relaxed) != 0))
        c.walk.cancelled = true;
    return c.walk.cancelled;
}

uint32_t read_bit(BitCursor& c) { return read_bit_literal(c); }

uint32_t read_bits_at_edge(BitCursor& c, int n) {
    int32_t bits_left_after;
    const int32_t pos = end_inside_block(c, n, bits_left_after);
    if (pos < 0) return read_bits_literal(c, n);
    const uint32_t result = bits_at_cursor(c, n);
    c.block_pos = pos;
    c.bits_left = bits_left_after;
    c.bits_read += n;
    return result;
}

uint32_t peek_bits_at_edge(BitCursor& c, int n) {
    int32_t bits_left_after;
    if (end_inside_block(c, n, bits_left_after) < 0) return peek_bits_literal(c, n);
    publish_position(c);
    return bits_at_cursor(c, n);
}

void write_bit(BitCursor& c, uint32_t v) {
    if (c.walk.end_of_stream || c.read_only) return;
    unsigned char& byte = c.stream->byte_to_rewrite(c.block_pos);
    const unsigned char mask = static_cast<unsigned char>(1u << (c.bits_left - 1));
    if (v)
        byte |= mask;
    else
        byte &= static_cast<unsigned char>(~mask);
}

uint32_t replace_bits(BitCursor& c, int n, uint32_t value) {
    uint32_t result = 0;
    for (int i = n - 1; i >= 0; --i) {
        write_bit(c, (value >> i) & 1u);
        result = result * 2 + read_bit_literal(c);
    }
    return result;
}

namespace {

// The searches behind next_start_code: true at a prefix, false once the stream has ended.
bool search_bulk(BitCursor& c) {
    if (c.walk.cancelled) return false;
    // The rest of the byte at once: as read bit by bit, the stream cannot end inside a byte.
    if (c.bits_left != 8 && !c.walk.end_of_stream) {
        c.bits_read += c.bits_left;
        c.bits_left = 8;
        if (++c.block_pos == c.stream->block_size()) end_of_block(c);
    }
    // The prefix must lie wholly in the bytes this search passes: zeros counts the zero bytes it
    // has just passed (up to 2) when it crosses into the next block.
    int zeros = 0;
    for (;;) {
        if (c.walk.end_of_stream) return false;
        const unsigned char* p = c.stream->block() + c.block_pos;
        const size_t n = static_cast<size_t>(c.stream->block_size() - c.block_pos);
        const size_t k = c.stream->find_prefix_end(c.block_pos, zeros);
        if (k < n) {
            pass_bytes(c, static_cast<int32_t>(k + 1));
            return !cancel_seen(c);
        }
        if (n >= 2)
            zeros = p[n - 1] != 0 ? 0 : p[n - 2] != 0 ? 1 : 2;
        else
            zeros = p[0] != 0 ? 0 : (zeros < 2 ? zeros + 1 : 2);
        pass_bytes(c, static_cast<int32_t>(n));
    }
}

bool search_bitwise(BitCursor& c) {
    if (c.walk.cancelled) return false;
    while (c.bits_left != 8) read_bit_literal(c);
    uint32_t window = read_bits_literal(c, 24);
    while ((window & 0xFFFFFF) != 0x000001) {
        if (c.walk.end_of_stream) return false;
        window = window * 256 + read_bits_literal(c, 8);
    }
    return !cancel_seen(c);
}

// A search that found no prefix ends the walk; so does a prefix that ends the stream, which has no
// start code value after it (no header begins there, and a picture read from the zeros past the
// end would be counted as one more than the stream has).
bool searched(BitCursor& c, bool found) {
    if (!found || c.walk.end_of_stream) c.walk.search_ended = true;
    return found;
}

}  // namespace

bool next_start_code(BitCursor& c) { return searched(c, c.literal ? search_bitwise(c) : search_bulk(c)); }

bool next_start_code_bitwise(BitCursor& c) { return searched(c, search_bitwise(c)); }

void skip_user_data(BitCursor& c) {
    if (c.literal) return skip_user_data_bitwise(c);
    for (;;) {
        if (c.walk.end_of_stream) return;
        const int32_t size = c.stream->block_size();
        if (c.bits_left == 8 && c.block_pos + 4 <= size) {
            // Every peek of 24 bits from here to 4 bytes before the block's end stays inside it.
            const int32_t last = size - 4;
            const unsigned char* p = c.stream->block() + c.block_pos;
            const size_t n = static_cast<size_t>(last - c.block_pos + 3);
            const size_t k = mpeg2::find_prefix_end(p, n, 0);
            publish_position(c);
            if (k < n) {
                pass_bytes(c, static_cast<int32_t>(k - 2));
                return;
            }
            pass_bytes(c, last - c.block_pos + 1);
            continue;
        }
        if (peek_bits(c, 24) == 0x000001) return;
        read_bits(c, 8);
    }
}

void skip_user_data_bitwise(BitCursor& c) {
    while (!c.walk.end_of_stream && peek_bits_literal(c, 24) != 0x000001) read_bits_literal(c, 8);
}

bool byte_follows(BitCursor& c) {
    if (c.walk.end_of_stream) return false;
    if (c.block_pos + 1 < c.stream->block_size()) return true;
    if (c.stream->block_size() < block_capacity) return false;
    // The byte ends a full block: the file tells whether another follows.
    unsigned char look_ahead[4];
    uint32_t got = 0;
    if (Status s = c.stream->look_ahead(look_ahead, got); !s.ok()) {
        fail(c, s);
        return false;
    }
    return got > 0;
}

Status complete_output(BitCursor& c) {
    if (failed(c)) return {c.walk.failure};
    // The bytes the cursor has passed in this block: all of them once the stream has ended.
    const int32_t passed = c.walk.end_of_stream ? c.stream->block_size() : c.block_pos;
    if (Status s = c.stream->flush(passed); !s.ok()) return s;
    if (Status s = c.stream->complete_end_code(); !s.ok()) return s;
    // A finished or cancelled job's output holds what the job wrote, even if that is nothing.
    return c.stream->claim_output();
}

}  // namespace pulldown
