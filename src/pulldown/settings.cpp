// The job's settings: SETPULLDOWN's and DOPULLDOWN's numbers typed once, and the frame-rate text.
#include <charconv>
#include <cmath>
#include <cstring>

#include "pulldown/job_record.h"

namespace pulldown {
namespace {

// Copies a path into its field; a path that does not fit leaves the field empty.
bool copy_path(char (&field)[path_capacity], const char* text) {
    const char* source = text ? text : "";
    const size_t length = std::strlen(source);
    if (length >= path_capacity) {
        field[0] = '\0';
        return false;
    }
    std::memcpy(field, source, length + 1);
    return true;
}

int digit_value(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether a number that does not fit a double was too large (rather than too small): the place
// of its first significant digit plus its exponent.
bool too_large(const char* p, bool hex) {
    const long scale = hex ? 4 : 1;  // bits or decimal places per digit
    long place = 0;
    bool significant = false;
    for (; digit_value(*p, hex) >= 0; ++p)
        if (significant || *p != '0') {
            significant = true;
            place += scale;
        }
    if (*p == '.')
        for (++p; digit_value(*p, hex) >= 0; ++p) {
            if (significant) continue;
            if (*p == '0') place -= scale; else significant = true;
        }
    long exponent = 0;
    if (*p == (hex ? 'p' : 'e') || *p == (hex ? 'P' : 'E')) {
        ++p;
        const bool minus = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        for (; digit_value(*p, false) >= 0 && exponent < 1000000; ++p) exponent = exponent * 10 + (*p - '0');
        if (minus) exponent = -exponent;
    }
    return place + exponent > 0;
}

}  // namespace

double text_to_double(const char* text) {
    if (!text) return 0;
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    const char* end = p + std::strlen(p);
    bool hex = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        // "0x" reads as hexadecimal only when digits follow; otherwise the number is the 0.
        if (digit_value(p[2], true) < 0 && !(p[2] == '.' && digit_value(p[3], true) >= 0)) return negative ? -0.0 : 0.0;
        hex = true;
        p += 2;
        // A binary exponent counts only with digits, after at most one sign.
        const char* q = p;
        while (digit_value(*q, true) >= 0 || *q == '.') ++q;
        if (*q == 'p' || *q == 'P') {
            const char* digits = q[1] == '+' || q[1] == '-' ? q + 2 : q + 1;
            if (digit_value(*digits, false) < 0) end = q;
        }
    } else if (*p == '+' || *p == '-') {
        return 0;
    }
    double value = 0;
    const auto result = std::from_chars(p, end, value, hex ? std::chars_format::hex : std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        value = too_large(p, hex) ? HUGE_VAL : 0.0;
    else if (result.ec != std::errc())
        return 0;  // no number at all: no sign either
    return negative ? -value : value;
}

void configure_settings(Settings& s, const char* input_path, const char* output_path, const char* frame_rate,
                        int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                        int32_t progressive_frame) {
    const bool input_fits = copy_path(s.input_path, input_path);
    const bool output_fits = copy_path(s.output_path, output_path);
    s.path_too_long = !input_fits || !output_fits;
    s.frame_rate = text_to_double(frame_rate);
    s.remove_pulldown = remove == 1;
    s.apply_pulldown = false;
    s.field_order = field_order_of(field_order);
    s.rewrite_timecode = timecode == 1;
    s.progressive_sequence = forced(progressive_sequence);
    s.progressive_frame = forced(progressive_frame);
    s.drop_frame = false;
    s.aspect_code = 0;
}

void apply_start_arguments(Settings& s, int32_t drop_frame, int32_t aspect_code, int32_t pulldown) {
    if (drop_frame >= 2) s.drop_frame = true;
    if (aspect_code > 0) s.aspect_code = aspect_code;
    if (pulldown == 1) s.apply_pulldown = true;
}

void reset_counts(JobProgress& progress) {
    progress.frames_done.store(0);
    progress.gops_done.store(0);
    progress.average_bit_rate.store(0);
}

void reset_job(PulldownJob& job) {
    reset_counts(job.progress);
    job.stream.reset();
    reset_cursor(job.cursor);
    job.values = {};
    job.plan.reset();
}

void configure_job(PulldownJob& job, const char* input_path, const char* output_path, const char* frame_rate,
                   int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                   int32_t progressive_frame) {
    configure_settings(job.settings, input_path, output_path, frame_rate, remove, field_order, timecode,
                       progressive_sequence, progressive_frame);
    job.cursor.walk.stop_requested.store(0);
    reset_job(job);
}

void apply_start_arguments(PulldownJob& job, int32_t drop_frame, int32_t aspect_code, int32_t pulldown) {
    apply_start_arguments(job.settings, drop_frame, aspect_code, pulldown);
}

}  // namespace pulldown
