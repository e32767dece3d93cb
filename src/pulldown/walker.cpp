// The stream walker: the worker's main routine. It visits the headers in the order of the video
// sequence syntax, runs the handler the syntax places at each start code, and ends the job.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/thread.h"
#include "pulldown/headers.h"
#include "pulldown/report.h"

namespace pulldown {
namespace {

namespace code {
constexpr uint32_t picture = 0x00;
constexpr uint32_t slice_first = 0x01;
constexpr uint32_t slice_last = 0xAF;
constexpr uint32_t user_data = 0xB2;
constexpr uint32_t sequence_header = 0xB3;
constexpr uint32_t extension = 0xB5;
constexpr uint32_t sequence_end = 0xB7;
constexpr uint32_t group = 0xB8;
}  // namespace code

namespace extension_id {
constexpr uint32_t sequence = 1;
constexpr uint32_t sequence_display = 2;
constexpr uint32_t quant_matrix = 3;
constexpr uint32_t sequence_scalable = 5;
constexpr uint32_t picture_display = 7;
constexpr uint32_t picture_coding = 8;
constexpr uint32_t picture_spatial_scalable = 9;
constexpr uint32_t picture_temporal_scalable = 10;
}  // namespace extension_id

namespace text {
constexpr const char* both_pulldown = "You can't use pulldown and remove pulldown at the same time.";
constexpr const char* not_mpeg = "File is not an MPEG Video Stream";
constexpr const char* started = "Start process...";
constexpr const char* cancelled = "Process canceled by user...";
constexpr const char* path_too_long = "File path is too long: use at most 255 characters.";
constexpr const char* same_file = "Output file is the same as the input file.";
constexpr const char* bad_frame_rate = "Unsupported frame rate: use 23.976, 25 or 29.97.";
constexpr const char* bad_aspect = "Unsupported aspect ratio code: use 1 to 4.";
}  // namespace text

// The start code value at the cursor, which stands just after a prefix.
uint32_t next_code(PulldownJob& job) { return peek_bits(job.stream, 8); }

// Whether the start code at the cursor may be the one the syntax expects here. At the end of the
// stream the handler runs and only reads zeros, as it does everywhere else.
bool at_code(PulldownJob& job, uint32_t value) { return job.stream.end_of_stream || next_code(job) == value; }

// The place of the sequence extension or the picture coding extension. The value byte is read
// here and the handler, entered at the identifier, runs only for its own identifier (or where the
// stream has ended and only zeros are left to read); another extension found here is passed over,
// so that no rule writes into it.
void extension_slot(PulldownJob& job, uint32_t id, void (*handler)(PulldownJob&)) {
    if (!job.stream.end_of_stream && next_code(job) != code::extension) return;
    read_bits(job.stream, 8);  // extension_start_code value
    if (job.stream.end_of_stream || peek_bits(job.stream, 4) == id)
        handler(job);
    else
        advance_or_finish(job);
}

// A start code outside the syntax at this place: its bytes are copied unread.
void pass_over(PulldownJob& job) {
    read_bits(job.stream, 8);
    advance_or_finish(job);
}

void publish_size(uint64_t size, void* context) {
    char value[64];
    std::snprintf(value, sizeof value, "%" PRIu64, size);
    static_cast<PulldownJob*>(context)->host->set_variable("pelmark.pm_fsize", value);
}

void user_data(PulldownJob& job) {
    read_bits(job.stream, 8);  // user_data_start_code value
    skip_user_data(job.stream);
    advance_or_finish(job);
}

void extension_data(PulldownJob& job, int level) {
    while (next_code(job) == code::extension) {
        read_bits(job.stream, 8);  // extension_start_code value
        const uint32_t id = peek_bits(job.stream, 4);
        if (level == 0 && id == extension_id::sequence_display)
            sequence_display_extension(job);
        else if (level == 0 && id == extension_id::sequence_scalable)
            sequence_scalable_extension(job);
        else if (level == 2 && id == extension_id::quant_matrix)
            quant_matrix_extension(job);
        else if (level == 2 && id == extension_id::picture_display)
            picture_display_extension(job);
        else if (level == 2 && id == extension_id::picture_spatial_scalable)
            picture_spatial_scalable_extension(job);
        else if (level == 2 && id == extension_id::picture_temporal_scalable)
            picture_temporal_scalable_extension(job);
        else
            advance_or_finish(job);  // no handler here: passed over unchanged
    }
}

void extension_and_user_data(PulldownJob& job, int level) {
    for (;;) {
        const uint32_t value = next_code(job);
        if (value != code::extension && value != code::user_data) return;
        if (value == code::extension) {
            if (level != 1)
                extension_data(job, level);
            else
                pass_over(job);  // no extension belongs after a group of pictures header
        }
        if (next_code(job) == code::user_data) user_data(job);
    }
}

void picture_data(PulldownJob& job) {
    for (uint32_t value = next_code(job); value >= code::slice_first && value <= code::slice_last;
         value = next_code(job))
        slice(job);
}

// Refuses, before the output is created, a job that could only write forbidden codes or destroy
// its own input.
void check_job(PulldownJob& job) {
    if (job.path_too_long) throw JobStop{text::path_too_long};
    if (frame_rate_code(job.frame_rate) == 0) throw JobStop{text::bad_frame_rate};
    if (job.aspect_code > 4) throw JobStop{text::bad_aspect};
    platform::FileId input, output;
    if (std::strcmp(job.input_path, job.output_path) == 0 ||
        (platform::file_identity(job.input_path, input) && platform::file_identity(job.output_path, output) &&
         input == output))
        throw JobStop{text::same_file};
}

// An input that did not exist before the output was created may be that very output under
// another name: it would be read back empty.
void check_files_differ(PulldownJob& job) {
    platform::FileId input, output;
    if (job.stream.input_file.identity(input) && job.stream.output_file.identity(output) && input == output)
        throw JobStop{text::same_file};
}

void finish_job(PulldownJob& job) {
    BitCursor& c = job.stream;
    const double frames = job.frames_done.load(std::memory_order_relaxed);
    double average = 0;  // no picture counted: no duration to divide by
    if (frames != 0) {
        if (job.apply_pulldown)
            average = static_cast<double>(static_cast<long double>(c.bits_read) /
                                          (static_cast<long double>(frames) * 0.0417083750417083766L));
        else
            average = c.bits_read / (frames / job.frame_rate);
    }
    job.average_bit_rate.store(average, std::memory_order_relaxed);
    job.finished_at = platform::wall_clock_seconds();
    const int64_t elapsed = job.finished_at - job.started_at;
    // The output is completed before the report, so that a failed write is reported as such.
    complete_output(c);
    const std::string report = "Process finished after  " + format_elapsed(elapsed < 0 ? 0 : elapsed);
    report_status(job, report.c_str());
    close_files(c);
    stop_progress_timer(job);
}

[[noreturn]] void cancel_job(PulldownJob& job) {
    complete_output(job.stream);
    close_files(job.stream);
    stop_progress_timer(job);
    report_status(job, text::cancelled);
    throw JobDone{};
}

void walk_stream(PulldownJob& job) {
    BitCursor& c = job.stream;
    job.scalable_extension_seen = false;
    job.started_at = platform::wall_clock_seconds();
    c.output_name = job.output_path;
    c.output_file.close();
    check_job(job);
    create_output(c);
    open_input(c, job.input_path, publish_size, &job);
    check_files_differ(job);
    if (job.remove_pulldown && job.apply_pulldown) throw JobStop{text::both_pulldown};
    advance_or_finish(job);
    if (next_code(job) != code::sequence_header) throw JobStop{text::not_mpeg};
    sequence_header(job);
    job.has_sequence_extension = next_code(job) == code::extension;
    if (job.has_sequence_extension) extension_slot(job, extension_id::sequence, sequence_extension);
    report_status(job, text::started);

    do {
        if (job.cancel_requested.load() == 1) cancel_job(job);
        extension_and_user_data(job, 0);
        do {
            if (next_code(job) == code::group) {
                group_of_pictures_header(job);
                extension_and_user_data(job, 1);
            }
            if (!at_code(job, code::picture)) break;  // no picture where one belongs
            picture_header(job);
            if (job.has_sequence_extension)
                extension_slot(job, extension_id::picture_coding, picture_coding_extension);
            extension_and_user_data(job, 2);
            picture_data(job);
        } while (next_code(job) == code::picture || next_code(job) == code::group);
        if (next_code(job) != code::sequence_end) {
            if (at_code(job, code::sequence_header)) {
                sequence_header(job);
                if (job.has_sequence_extension)
                    extension_slot(job, extension_id::sequence, sequence_extension);
            } else {
                pass_over(job);
            }
        }
    } while (next_code(job) != code::sequence_end);
    finish_job(job);
}

}  // namespace

void advance_or_finish(PulldownJob& job) {
    if (next_start_code(job.stream)) return;
    finish_job(job);
    throw JobDone{};
}

std::string format_elapsed(int64_t seconds) {
    char value[64];
    std::snprintf(value, sizeof value, "%d min. %d sec.", static_cast<int>(seconds / 60),
                  static_cast<int>(seconds % 60));
    return value;
}

void run_walk(PulldownJob& job) noexcept {
    try {
        walk_stream(job);
    } catch (const JobStop& stop) {
        end_with_error(job, stop.text);
    } catch (const JobDone&) {
    } catch (...) {
        close_files(job.stream);
        stop_progress_timer(job);
    }
}

}  // namespace pulldown
