// Job control: the four script functions, the worker thread, and the library's load and unload.
#include "pulldown/job.h"

#include <cinttypes>
#include <cstdio>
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

void start_worker(void* argument) { run_walk(*static_cast<PulldownJob*>(argument)); }

std::shared_ptr<platform::Thread> current_worker() {
    platform::LockGuard guard(module->job_lock);
    return module->worker_thread;
}

}  // namespace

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
    // The writer thread of the block runs starts here, on the host's thread, for the reason
    // block_runs.cpp gives; the job stops it as it ends. With one processor it would only
    // slow the job down.
    if (platform::available_processors() >= 2) job.stream.start_writer();
    const bool started = thread && platform::Thread::start(start_worker, &job, *thread);
    if (!started) job.stream.stop_writer();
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
        std::snprintf(value, sizeof value, "%" PRIu64, job.progress.file_position.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_pos", value);
        std::snprintf(value, sizeof value, "%f", job.progress.frames_done.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_frames", value);
        std::snprintf(value, sizeof value, "%d", static_cast<int>(job.progress.gops_done.load(std::memory_order_relaxed)));
        job.host->set_variable("pelmark.pm_gops", value);
    } else {
        std::snprintf(value, sizeof value, "%" PRIu64, job.progress.file_size.load(std::memory_order_relaxed));
        job.host->set_variable("pelmark.pm_fsize", value);
        std::snprintf(value, sizeof value, "%f", job.progress.average_bit_rate.load(std::memory_order_relaxed));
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
    module->job.stop_requested.store(1);
    if (auto worker = current_worker()) worker->wait();
    delete module;
    module = nullptr;
}

}  // namespace pulldown
