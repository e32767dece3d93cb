// The stream buffer and bit cursor: the only code that touches block positions.
//
// The input is read in blocks of 32768 bytes into one buffer. The cursor walks the buffer bit by
// bit, most significant bit of each byte first; a header rule overwrites a bit in place just before
// reading it. Each block goes to the output once the cursor has left it, and the last block up to
// the cursor's last whole byte when the job closes, so the output is the input with only the
// rewritten bits changed.
//
//   read_bit(c)            next bit, 0 at the end of the stream
//   read_bits(c, n)        next n bits (0..32), first bit most significant
//   peek_bits(c, n)        the same without moving (1..32); sees at most 4 bytes past a full block
//                          and gives 0 if the stream ends inside the peek
//   write_bit(c, v)        overwrites the bit the next read_bit returns; the cursor stays
//   replace_bits(c, n, v)  writes v over the next n bits and reads them: the field read-and-replace
//   next_start_code(c)     moves to just after the next 00 00 01; false when the stream ends first
//   skip_user_data(c)      reads bytes up to the next 00 00 01 (not consumed) or the end
//
// Failures throw JobStop with the status text; the worker reports it and ends.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/file.h"

namespace pulldown {

constexpr int32_t block_capacity = 32768;

// A fatal stop of the job with the status text to report.
struct JobStop {
    const char* text;
};

namespace text {
inline constexpr const char* cannot_open_input = "Unable to open file for reading.";
inline constexpr const char* cannot_read = "Unable to read from file.";
inline constexpr const char* cannot_get_position = "Unable to get file position.";
inline constexpr const char* cannot_reset_position = "Unable to reset file position.";
inline constexpr const char* cannot_create_output = "Unable to open file for writing.";
inline constexpr const char* cannot_write = "Unable to write to file.";
inline constexpr const char* library_unloaded = "Process stopped: the library was unloaded.";
}  // namespace text

struct BitCursor {
    unsigned char block[block_capacity] = {};
    int32_t block_size = 0;    // valid bytes from the last read
    int32_t block_pos = 0;     // index of the current byte
    int32_t bits_left = 8;     // bits of the current byte not yet read
    bool end_of_stream = false;
    double bits_read = 0;      // bits delivered since the input was opened
    double blocks_written = 0; // flushes since the job was configured
    bool block_pending = false;

    platform::File input_file;
    platform::File output_file;
    const char* output_name = "pulldown.m2v";
    // A job that ends before its first write leaves the output path as it found it: a file that
    // was there keeps its bytes until the first write, and a file this job made is removed.
    bool output_created = false;  // no file of that name was there
    bool output_begun = false;    // the old contents are gone and the job's own are going in

    std::atomic<uint64_t> file_size{0};
    std::atomic<uint64_t> file_position{0};
    uint64_t input_position = 0;  // where input_file stands: bytes read, less look-aheads undone

    // Set from outside to make the walk stop before its next block.
    std::atomic<int32_t> stop_requested{0};

    // Every operation bit by bit, with no bulk path: the reference the bulk paths are checked against.
    bool literal = false;
};

// The counters and flags a new job starts from; the block and the sizes stay.
void reset_cursor(BitCursor& c);

// Opens the input (other readers allowed), learns its size and reads the first block.
// publish_size is called with the size before the first read.
void open_input(BitCursor& c, const char* path, void (*publish_size)(uint64_t size, void* context),
                void* context);
// Opens the output named by output_name, creating it if missing; an existing file's bytes are
// replaced only when the first of the job's bytes is written.
void create_output(BitCursor& c);

uint32_t read_bit(BitCursor& c);
uint32_t read_bits(BitCursor& c, int n);
uint32_t peek_bits(BitCursor& c, int n);
void write_bit(BitCursor& c, uint32_t v);
uint32_t replace_bits(BitCursor& c, int n, uint32_t value);
bool next_start_code(BitCursor& c);
void skip_user_data(BitCursor& c);

// The end of a job: writes what the cursor has passed and, when the input file itself ends with a
// sequence end code, completes it (the walk stops after the end code's prefix).
void complete_output(BitCursor& c);
// Releases both files. An output that received nothing, not even the end of a finished job, is
// left as it was found: removed if this job created it.
void close_files(BitCursor& c);

// The literal byte-by-byte search, for checking the bulk search against it.
bool next_start_code_bitwise(BitCursor& c);
void skip_user_data_bitwise(BitCursor& c);

// First index i in p[0..n) where p[i] is the 0x01 of a 00 00 01, with zeros (0 to 2) zero bytes
// just before p counting as the start of a prefix; n when there is none.
size_t find_prefix_end(const unsigned char* p, size_t n, int zeros);

}  // namespace pulldown
