// The stream walker: video_sequence() of ISO/IEC 13818-2 (section 6.2.2), with the handler the
// syntax places at each start code. A handler's last step moves to the next start code; when no
// start code is left, the cursor has seen a cancel, or the stream has failed, the walk is over, and
// every loop and every step with a result the host can see tests that first. Sequences joined one
// after another (an end code with more of the stream after it) are walked as one stream.
#include "pulldown/walker.h"

#include "mpeg2/start_codes.h"
#include "pulldown/headers.h"
#include "pulldown/report.h"
#include "pulldown/status.h"

namespace pulldown {

namespace {

namespace code {
using namespace mpeg2::start_code;
// What the walk sees once it is over: no start code value matches it.
constexpr uint32_t none = 0x100;
}  // namespace code

namespace extension_id = mpeg2::extension_id;


// No search has met the end of the stream or a cancel, and the stream has not failed.
bool walking(const PulldownJob& job) { return !job.cursor.walk.search_ended && !failed(job.cursor); }

WalkEnd end_of_walk(const PulldownJob& job) {
    if (failed(job.cursor)) return WalkEnd::failed;
    return job.cursor.walk.cancelled ? WalkEnd::cancelled : WalkEnd::finished;
}

// nextbits() of the syntax: the start code value at the cursor, which stands just after a prefix.
// Past the end of the stream the peek reads 0, the picture start code's value, so that the handler
// the syntax expects next still runs and reads zeros; once the walk is over it is code::none.
uint32_t next_code(PulldownJob& job) {
    if (!walking(job)) return code::none;
    const uint32_t value = peek_bits(job.cursor, 8);
    return walking(job) ? value : code::none;
}

// Whether the start code at the cursor may be the one the syntax expects here. At the end of the
// stream the handler runs and only reads zeros, as it does everywhere else.
bool at_code(PulldownJob& job, uint32_t value) {
    return walking(job) && (job.cursor.walk.end_of_stream || next_code(job) == value);
}

// The place of the sequence extension or the picture coding extension. The value byte is read
// here and the handler, entered at the identifier, runs only for its own identifier (or where the
// stream has ended and only zeros are left to read); another extension found here is passed over,
// so that no rule writes into it.
void extension_slot(PulldownJob& job, uint32_t id, void (*handler)(PulldownJob&)) {
    if (!at_code(job, code::extension)) return;
    read_bits(job.cursor, 8);  // extension_start_code value
    if (job.cursor.walk.end_of_stream || peek_bits(job.cursor, 4) == id)
        handler(job);
    else
        advance_or_finish(job);
}

// A start code outside the syntax at this place: its bytes are copied unread.
void pass_over(PulldownJob& job) {
    read_bits(job.cursor, 8);
    advance_or_finish(job);
}

void user_data(PulldownJob& job) {
    read_bits(job.cursor, 8);  // user_data_start_code value
    skip_user_data(job.cursor);
    advance_or_finish(job);
}

void extension_data(PulldownJob& job, int level) {
    while (next_code(job) == code::extension) {
        read_bits(job.cursor, 8);  // extension_start_code value
        const uint32_t id = peek_bits(job.cursor, 4);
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

// A video sequence's first sequence header, and its sequence extension, which decides whether
// the sequence is MPEG-2: every sequence after an end code is MPEG-1 or MPEG-2 on its own.
void start_of_sequence(PulldownJob& job) {
    StreamValues& v = job.values;
    v.scalable_extension_seen = false;
    sequence_header(job);
    v.has_sequence_extension = next_code(job) == code::extension;
    if (v.has_sequence_extension) extension_slot(job, extension_id::sequence, sequence_extension);
}

// A stream cut mid-stream: everything before its first sequence header is copied unread, its
// pictures counted for the host to say so.
void pass_to_first_sequence(PulldownJob& job) {
    PassedOver& passed = job.values.passed_over;
    while (walking(job) && next_code(job) != code::sequence_header) {
        if (next_code(job) == code::picture) ++passed.lead_pictures;
        pass_over(job);
    }
    // The cursor stands after the sequence header's prefix.
    constexpr uint64_t prefix_bytes = 3;
    const uint64_t passed_bytes = static_cast<uint64_t>(job.cursor.bits_read / 8);
    passed.lead_bytes = passed_bytes > prefix_bytes ? passed_bytes - prefix_bytes : 0;
}

// The host's cancel, honoured at every sequence header, group of pictures and picture (and by the
// cursor at every block end and every prefix it finds).
bool cancel_requested(PulldownJob& job) { return cancel_seen(job.cursor); }

// The loops of one video sequence after its first sequence header, up to its sequence end code
// (the cursor after its prefix) or the end of the walk. False when a cancel stops it.
bool sequence_loop(PulldownJob& job) {
    StreamValues& v = job.values;
    do {
        if (cancel_requested(job)) return false;
        extension_and_user_data(job, 0);
        do {
            if (next_code(job) == code::group) {
                if (cancel_requested(job)) return false;
                group_of_pictures_header(job);
                extension_and_user_data(job, 1);
            }
            if (!at_code(job, code::picture)) break;  // no picture where one belongs
            if (cancel_requested(job)) return false;
            picture_header(job);
            if (v.has_sequence_extension)
                extension_slot(job, extension_id::picture_coding, picture_coding_extension);
            extension_and_user_data(job, 2);
            picture_data(job);
        } while (next_code(job) == code::picture || next_code(job) == code::group);
        if (walking(job) && next_code(job) != code::sequence_end) {
            if (at_code(job, code::sequence_header)) {
                sequence_header(job);
                if (v.has_sequence_extension) extension_slot(job, extension_id::sequence, sequence_extension);
            } else {
                pass_over(job);
            }
        }
    } while (walking(job) && next_code(job) != code::sequence_end);
    return true;
}

}  // namespace

void advance_or_finish(PulldownJob& job) { next_start_code(job.cursor); }

WalkEnd walk_stream(PulldownJob& job) {
    // The first start code; bytes ahead of it are copied unchanged, and a cancel ends the search
    // for it as it ends any other (megabytes of zeros, a device that never ends).
    advance_or_finish(job);
    const uint32_t first = next_code(job);
    if (!walking(job)) return end_of_walk(job);
    if (first != code::sequence_header) {
        if (!job.settings.from_first_sequence) return WalkEnd::not_mpeg;
        pass_to_first_sequence(job);
        if (failed(job.cursor)) return WalkEnd::failed;
        if (!walking(job)) {
            const WalkEnd end = end_of_walk(job);
            return end == WalkEnd::finished ? WalkEnd::not_mpeg : end;  // finished: no sequence header anywhere
        }
    }
    start_of_sequence(job);
    if (!walking(job)) return end_of_walk(job);
    report_status(job, report_text::started);

    for (;;) {
        if (!sequence_loop(job)) return WalkEnd::cancelled;
        // At a sequence end code, its value byte not consumed. Only the one that ends the input ends
        // the walk; after any other the stream goes on with the next sequence header.
        if (!walking(job) || !byte_follows(job.cursor)) return end_of_walk(job);
        read_bits(job.cursor, 8);  // sequence_end_code value
        advance_or_finish(job);
        // Whatever lies before the next sequence header is copied unchanged.
        while (walking(job) && next_code(job) != code::sequence_header) {
            if (next_code(job) == code::sequence_end && !byte_follows(job.cursor)) return end_of_walk(job);
            pass_over(job);
        }
        if (!walking(job)) return end_of_walk(job);
        start_of_sequence(job);
    }
}

}  // namespace pulldown
