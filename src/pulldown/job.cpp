// Job control: the four script functions, the worker thread, and the library's load and unload.
#include "pulldown/job.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/thread.h"
#include "pulldown/job_record.h"
#include "pulldown/report.h"

namespace pulldown {
namespace {

// Lives from load to unload. Built by the load step rather than as a static object, so that its
// life does not depend on the order in which the library's static objects are built and destroyed.
struct Module {
    platform::Lock job_lock;
    // Guarded by job_lock. Shared, so that a waiter keeps the handle alive while it waits. Only
    // DOPULLDOWN replaces it and the unload releases it: the worker never drops its own handle, so
    // the unload can always wait until the worker has ended completely before the code goes away.
    std::shared_ptr<platform::Thread> worker_thread;
    PulldownJob job;
};

Module* module = nullptr;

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

void start_worker(void* argument) { run_walk(*static_cast<PulldownJob*>(argument)); }

std::shared_ptr<platform::Thread> current_worker() {
    platform::LockGuard guard(module->job_lock);
    return module->worker_thread;
}

}  // namespace

namespace {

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

void configure_job(PulldownJob& job, const char* input_path, const char* output_path, const char* frame_rate,
                   int32_t remove, int32_t field_order, int32_t timecode, int32_t progressive_sequence,
                   int32_t progressive_frame) {
    const bool input_fits = copy_path(job.input_path, input_path);
    const bool output_fits = copy_path(job.output_path, output_path);
    job.path_too_long = !input_fits || !output_fits;

    job.frames_done.store(0);
    job.gops_done.store(0);
    job.average_bit_rate.store(0);
    reset_cursor(job.stream);
    job.has_sequence_extension = false;
    job.vertical_size_value = 0;
    job.progressive_sequence = 0;
    job.scalable_extension_seen = false;
    job.scalable_mode = 0;
    job.gop_start_frames = 0;
    job.temporal_reference = 0;
    job.picture_structure = 0;
    job.repeat_first_field = 0;
    job.remove_pulldown = false;
    job.apply_pulldown = false;
    job.drop_frame = false;
    job.field_order_mode = 0;
    job.rewrite_timecode = 0;
    job.progressive_frame_mode = 0;
    job.aspect_code = 0;
    job.progressive_sequence_mode = 3;

    job.frame_rate = text_to_double(frame_rate);
    if (remove == 1) job.remove_pulldown = true;
    if (field_order == 1 || field_order == 2) job.field_order_mode = field_order;
    if (timecode == 1) job.rewrite_timecode = 1;
    if (progressive_sequence == 1 || progressive_sequence == 2) job.progressive_sequence_mode = progressive_sequence;
    if (progressive_frame == 1 || progressive_frame == 2) job.progressive_frame_mode = progressive_frame;
}

void apply_start_arguments(PulldownJob& job, int32_t drop_frame, int32_t aspect_code, int32_t pulldown) {
    if (drop_frame >= 2) job.drop_frame = true;
    if (aspect_code > 0) job.aspect_code = aspect_code;
    if (pulldown == 1) job.apply_pulldown = true;
}

int32_t set_pulldown(const ArgCell* cells) {
    configure_job(module->job, cells[0].text, cells[1].text, cells[2].text, cells[3].number, cells[4].number,
                  cells[5].number, cells[6].number, cells[7].number);
    return 0;
}

int32_t do_pulldown(const ArgCell* cells) {
    PulldownJob& job = module->job;
    // Waited for outside the lock: the handle read under it stays valid through the wait. A worker
    // still running keeps its settings and sees a cancel made before this call.
    if (auto previous = current_worker()) previous->wait();
    apply_start_arguments(job, cells[0].number, cells[1].number, cells[2].number);
    job.cancel_requested.store(0);

    std::shared_ptr<platform::Thread> thread;
    try {
        thread = std::make_shared<platform::Thread>();
    } catch (...) {
        thread = nullptr;  // no memory for the record: as if the thread could not be created
    }
    const bool started = thread && platform::Thread::start(start_worker, &job, *thread);
    platform::LockGuard guard(module->job_lock);
    module->worker_thread = started ? std::move(thread) : nullptr;
    return started ? 1 : 0;
}

int32_t cancel_pulldown(const ArgCell*) {
    module->job.cancel_requested.store(1);
    return 0;
}

int32_t get_pulldown_pos(const ArgCell* cells) {
    PulldownJob& job = module->job;
    char value[64];
    if (cells[0].number != 0) {
        std::snprintf(value, sizeof value, "%" PRIu64, job.stream.file_position.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_pos", value);
        std::snprintf(value, sizeof value, "%f", job.frames_done.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_frames", value);
        std::snprintf(value, sizeof value, "%d", static_cast<int>(job.gops_done.load(std::memory_order_relaxed)));
        job.host->set_variable("pelmark.pm_gops", value);
    } else {
        std::snprintf(value, sizeof value, "%" PRIu64, job.stream.file_size.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_fsize", value);
        std::snprintf(value, sizeof value, "%f", job.average_bit_rate.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_avarage", value);
    }
    return 0;
}

void library_load() {
    if (!module) module = new Module;
}

void library_unload() {
    if (!module) return;
    // A running worker stops before its next block, reports that, and ends; nothing it leaves is
    // reported as finished.
    module->job.stream.stop_requested.store(1);
    if (auto worker = current_worker()) worker->wait();
    delete module;
    module = nullptr;
}

}  // namespace pulldown
