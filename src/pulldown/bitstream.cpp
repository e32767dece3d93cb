#include "pulldown/bitstream.h"

#include <cstring>

// PULLDOWN_PORTABLE_SCAN builds the search without vector instructions, as on targets without
// them, and PULLDOWN_NO_AVX2 with SSE2 only, as on 32-bit targets, so that tests can check those
// paths too.
#if defined(__SSE2__) && !defined(PULLDOWN_PORTABLE_SCAN)
#define PULLDOWN_HAVE_SSE2 1
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(PULLDOWN_PORTABLE_SCAN) && !defined(PULLDOWN_NO_AVX2)
#define PULLDOWN_HAVE_AVX2 1
#include <immintrin.h>
#endif

namespace pulldown {
namespace {

constexpr unsigned char end_code_tail[4] = {0x00, 0x00, 0x01, 0xB7};

// Before the job's first byte goes out: the output's old bytes make way.
void begin_output(BitCursor& c) {
    if (c.output_begun) return;
    if (!c.output_file.discard_contents()) throw JobStop{text::cannot_write};
    c.output_begun = true;
}

// Appends the bytes of the current block that the cursor has passed since the last flush.
void flush_block(BitCursor& c) {
    if (c.block_pending) {
        double count = static_cast<double>(static_cast<int64_t>(c.bits_read / 8)) -
                       static_cast<double>(block_capacity) * c.blocks_written;
        c.blocks_written += 1;
        if (!c.output_file.valid()) create_output(c);
        if (count > block_capacity) count = block_capacity;  // cannot happen: the block holds no more
        if (count > 0) {
            begin_output(c);
            if (!c.output_file.write(c.block, static_cast<uint32_t>(count))) throw JobStop{text::cannot_write};
        }
    }
    c.block_pending = true;
}

void read_block(BitCursor& c) {
    if (c.stop_requested.load(std::memory_order_relaxed)) throw JobStop{text::library_unloaded};
    flush_block(c);
    uint32_t got = 0;
    if (!c.input_file.read(c.block, block_capacity, got)) {
        c.end_of_stream = true;
        throw JobStop{text::cannot_read};
    }
    c.input_position += got;
    c.block_size = static_cast<int32_t>(got);
    if (got == 0) c.end_of_stream = true;
}

// The cursor has just left the last byte of the block.
void end_of_block(BitCursor& c) {
    if (c.block_size == block_capacity)
        read_block(c);
    else
        c.end_of_stream = true;
    c.block_pos = 0;
}

// Passes k whole bytes at a byte boundary, k no more than the bytes left in the block.
void pass_bytes(BitCursor& c, int32_t k) {
    c.bits_read += 8.0 * k;
    c.block_pos += k;
    if (c.block_pos == c.block_size) end_of_block(c);
}

uint32_t read_bit_literal(BitCursor& c) {
    if (c.end_of_stream) return 0;
    uint32_t bit = (c.block[c.block_pos] >> (c.bits_left - 1)) & 1u;
    c.bits_read += 1;
    if (--c.bits_left == 0) {
        c.bits_left = 8;
        if (++c.block_pos == c.block_size) end_of_block(c);
    }
    return bit;
}

uint32_t read_bits_literal(BitCursor& c, int n) {
    uint32_t result = 0;
    for (int i = 0; i < n; ++i) result = result * 2 + read_bit_literal(c);
    return result;
}

uint32_t peek_bits_literal(BitCursor& c, int n) {
    const unsigned char* source = c.block;
    int32_t pos = c.block_pos;
    int32_t bits_left = c.bits_left;
    int32_t size = c.block_size;
    bool ended = c.end_of_stream;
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
                    // Past a full block: borrow up to 4 bytes from the file and give them back.
                    uint64_t where;
                    if (!c.input_file.seek(0, platform::SeekFrom::current, where))
                        throw JobStop{text::cannot_get_position};
                    uint32_t got = 0;
                    if (!c.input_file.read(look_ahead, 4, got)) got = 0;
                    if (got == 4)
                        source = look_ahead;
                    else
                        ended = true;
                    if (!c.input_file.seek(-static_cast<int64_t>(got), platform::SeekFrom::current, where))
                        throw JobStop{text::cannot_reset_position};
                }
                pos = 0;
            }
        }
    }
    c.file_position.store(c.input_position, std::memory_order_relaxed);
    return result;
}

// n bits (1 to 32) that end before the block's last byte is left, so that no boundary step can
// happen on the way: the block position they end at, or -1 when they do not fit.
int32_t end_inside_block(const BitCursor& c, int n, int32_t& bits_left_after) {
    if (c.literal || c.end_of_stream || n <= 0) return -1;
    const int used = (8 - c.bits_left) + n;
    const int32_t pos = c.block_pos + used / 8;
    if (pos >= c.block_size) return -1;
    bits_left_after = 8 - used % 8;
    return pos;
}

// The n bits at the cursor, taken from the block at once.
uint32_t bits_at_cursor(const BitCursor& c, int n) {
    const int used = (8 - c.bits_left) + n;
    const int bytes = (used + 7) / 8;  // at most 5, all inside the block
    uint64_t window = 0;
    for (int i = 0; i < bytes; ++i) window = (window << 8) | c.block[c.block_pos + i];
    window >>= 8 * bytes - used;
    return static_cast<uint32_t>(window & ((uint64_t{1} << n) - 1));
}

// The cursor at the start of the stream, with nothing passed to the output yet.
void rewind_cursor(BitCursor& c) {
    c.block_pos = 0;
    c.bits_left = 8;
    c.end_of_stream = false;
    c.bits_read = 0;
    c.blocks_written = 0;
    c.block_pending = false;
}

}  // namespace

void reset_cursor(BitCursor& c) {
    rewind_cursor(c);
    close_files(c);
    c.output_name = "pulldown.m2v";
    c.stop_requested.store(0);
}

void open_input(BitCursor& c, const char* path, void (*publish_size)(uint64_t, void*), void* context) {
    c.input_file = platform::File::open_read_shared(path);
    if (!c.input_file.valid()) throw JobStop{text::cannot_open_input};
    uint64_t size = 0;
    if (!c.input_file.size(size)) size = 0;
    c.file_size.store(size, std::memory_order_relaxed);
    if (publish_size) publish_size(size, context);
    c.input_position = 0;
    c.block_size = 0;
    // The output bookkeeping restarts with the input, so every block reaches the output even when
    // a job was started without being configured anew.
    rewind_cursor(c);
    read_block(c);
}

void create_output(BitCursor& c) {
    c.output_file = platform::File::open_for_replacing(c.output_name, c.output_created);
    c.output_begun = false;
    if (!c.output_file.valid()) throw JobStop{text::cannot_create_output};
}

uint32_t read_bit(BitCursor& c) { return read_bit_literal(c); }

uint32_t read_bits(BitCursor& c, int n) {
    int32_t bits_left_after;
    const int32_t pos = end_inside_block(c, n, bits_left_after);
    if (pos < 0) return read_bits_literal(c, n);
    const uint32_t result = bits_at_cursor(c, n);
    c.block_pos = pos;
    c.bits_left = bits_left_after;
    c.bits_read += n;
    return result;
}

uint32_t peek_bits(BitCursor& c, int n) {
    int32_t bits_left_after;
    if (end_inside_block(c, n, bits_left_after) < 0) return peek_bits_literal(c, n);
    c.file_position.store(c.input_position, std::memory_order_relaxed);
    return bits_at_cursor(c, n);
}

void write_bit(BitCursor& c, uint32_t v) {
    if (c.end_of_stream) return;
    const unsigned char mask = static_cast<unsigned char>(1u << (c.bits_left - 1));
    if (v)
        c.block[c.block_pos] |= mask;
    else
        c.block[c.block_pos] &= static_cast<unsigned char>(~mask);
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

// Where a prefix ends in p[i..i+64), given the masks of zero bytes (z) and 0x01 bytes (o) there and
// the zero flags of the two bytes before; 64 when none. Updates the flags for the next round.
inline unsigned prefix_in_round(uint64_t z, uint64_t o, uint64_t& before1, uint64_t& before2) {
    const uint64_t match = o & ((z << 1) | before1) & ((z << 2) | before2);
    before1 = z >> 63;
    before2 = z >> 62;
    return match ? static_cast<unsigned>(__builtin_ctzll(match)) : 64;
}

#if defined(PULLDOWN_HAVE_SSE2)
size_t scan_rounds_sse2(const unsigned char* p, size_t n, size_t& i, uint64_t& before1, uint64_t& before2) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    for (; i + 64 <= n; i += 64) {
        uint64_t z = 0, o = 0;
        for (int k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * k));
            z |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)))} << (16 * k);
            o |= uint64_t{static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, one)))} << (16 * k);
        }
        const unsigned at = prefix_in_round(z, o, before1, before2);
        if (at < 64) return i + at;
    }
    return n;
}
#endif

#if defined(PULLDOWN_HAVE_AVX2)
__attribute__((target("avx2"))) size_t scan_rounds_avx2(const unsigned char* p, size_t n, size_t& i,
                                                         uint64_t& before1, uint64_t& before2) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi8(1);
    for (; i + 64 <= n; i += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const uint64_t z = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)))} |
                           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)))} << 32;
        const uint64_t o = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, one)))} |
                           uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, one)))} << 32;
        const unsigned at = prefix_in_round(z, o, before1, before2);
        if (at < 64) return i + at;
    }
    return n;
}

bool cpu_has_avx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
const bool use_avx2 = cpu_has_avx2();
#endif

}  // namespace

size_t find_prefix_end(const unsigned char* p, size_t n, int zeros) {
    size_t i = 0;
    // The zero flags of bytes i-1 (bit 0 of before1) and i-2, i-1 (bits 0, 1 of before2).
    [[maybe_unused]] uint64_t before1 = zeros >= 1 ? 1 : 0;
    [[maybe_unused]] uint64_t before2 = (zeros >= 2 ? 1 : 0) | (before1 << 1);
    size_t found = n;
#if defined(PULLDOWN_HAVE_AVX2)
    if (use_avx2)
        found = scan_rounds_avx2(p, n, i, before1, before2);
    else
#endif
#if defined(PULLDOWN_HAVE_SSE2)
        found = scan_rounds_sse2(p, n, i, before1, before2);
#endif
    if (found < n) return found;
    // The first two bytes may complete a prefix begun before p.
    for (; i < 2 && i < n; ++i) {
        const bool zero1 = i == 1 ? p[0] == 0 : zeros >= 1;
        const bool zero2 = i == 1 ? zeros >= 1 : zeros >= 2;
        if (p[i] == 0x01 && zero1 && zero2) return i;
    }
    while (i < n) {
        if (p[i] > 0x01) {
            i += 3;  // p[i] is neither the 01 here nor a zero of a prefix ending at i+1 or i+2
        } else if (p[i] == 0x01) {
            if (p[i - 1] == 0 && p[i - 2] == 0) return i;
            i += 3;
        } else {
            i += 1;
        }
    }
    return n;
}

bool next_start_code(BitCursor& c) {
    if (c.literal) return next_start_code_bitwise(c);
    while (c.bits_left != 8) read_bit_literal(c);
    // The prefix must lie wholly in the bytes this search passes: zeros counts the zero bytes it
    // has just passed (up to 2) when it crosses into the next block.
    int zeros = 0;
    for (;;) {
        if (c.end_of_stream) return false;
        const unsigned char* p = c.block + c.block_pos;
        const size_t n = static_cast<size_t>(c.block_size - c.block_pos);
        const size_t k = find_prefix_end(p, n, zeros);
        if (k < n) {
            pass_bytes(c, static_cast<int32_t>(k + 1));
            return true;
        }
        if (n >= 2)
            zeros = p[n - 1] != 0 ? 0 : p[n - 2] != 0 ? 1 : 2;
        else
            zeros = p[0] != 0 ? 0 : (zeros < 2 ? zeros + 1 : 2);
        pass_bytes(c, static_cast<int32_t>(n));
    }
}

void skip_user_data(BitCursor& c) {
    if (c.literal) return skip_user_data_bitwise(c);
    for (;;) {
        if (c.end_of_stream) return;
        if (c.bits_left == 8 && c.block_pos + 4 <= c.block_size) {
            // Every peek of 24 bits from here to 4 bytes before the block's end stays inside it.
            const int32_t last = c.block_size - 4;
            const unsigned char* p = c.block + c.block_pos;
            const size_t n = static_cast<size_t>(last - c.block_pos + 3);
            const size_t k = find_prefix_end(p, n, 0);
            c.file_position.store(c.input_position, std::memory_order_relaxed);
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

bool next_start_code_bitwise(BitCursor& c) {
    while (c.bits_left != 8) read_bit_literal(c);
    uint32_t window = read_bits_literal(c, 24);
    while ((window & 0xFFFFFF) != 0x000001) {
        if (c.end_of_stream) return false;
        window = window * 256 + read_bits_literal(c, 8);
    }
    return true;
}

void skip_user_data_bitwise(BitCursor& c) {
    while (!c.end_of_stream && peek_bits_literal(c, 24) != 0x000001) read_bits_literal(c, 8);
}

void complete_output(BitCursor& c) {
    flush_block(c);
    uint64_t where;
    unsigned char tail[4];
    uint32_t got = 0;
    if (c.input_file.seek(-4, platform::SeekFrom::end, where) && c.input_file.read(tail, 4, got) && got == 4 &&
        std::memcmp(tail, end_code_tail, 4) == 0) {
        const unsigned char value = 0xB7;
        if (!c.output_file.valid()) create_output(c);
        begin_output(c);
        if (!c.output_file.write(&value, 1)) throw JobStop{text::cannot_write};
    }
    // A finished or cancelled job's output holds what the job wrote, even if that is nothing.
    if (c.output_file.valid()) begin_output(c);
}

void close_files(BitCursor& c) {
    c.input_file.close();
    const bool remove = c.output_file.valid() && c.output_created && !c.output_begun;
    c.output_file.close();
    if (remove) platform::remove_file(c.output_name);
    c.output_created = false;
    c.output_begun = false;
}

}  // namespace pulldown
