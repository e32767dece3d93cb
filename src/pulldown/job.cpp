// Job control: the four script functions, the worker thread, and the library's load and unload.
//
// Threads: a host may call every script function from any thread at any time. SETPULLDOWN and
// DOPULLDOWN's arguments go to the next job's settings, kept apart from the job record; a start
// copies them into the record once no worker runs, and resets the record there, so a running job
// keeps its settings, its counts and its stream to its end. Starts take turns: each waits for the
// worker of the one before, so at most one worker at a time runs on the record. A start made on the
// worker itself (from a host callback, "pulldown_timer_off" above all) cannot wait for it: its job
// runs next on the same thread, once the walk it interrupted has returned.
#include "pulldown/job.h"

#include <cinttypes>
#include <cstdio>
#include <deque>
#include <memory>

#include "platform/thread.h"
#include "pulldown/job_record.h"
#include "pulldown/report.h"

namespace pulldown {
namespace {

// Lives from load to unload. Built by the load step rather than as a static object, so that its
// life does not depend on the order in which the library's static objects are built and destroyed.
struct Module {
    // Guards worker_thread, next, chained and the setting of the job's `counting`; never held while
    // waiting.
    platform::Lock job_lock;
    // Shared, so that a waiter keeps the handle alive while it waits. Only DOPULLDOWN replaces it
    // and the unload releases it: the worker never drops its own handle, so the unload can always
    // wait until the worker has ended completely before the code goes away.
    std::shared_ptr<platform::Thread> worker_thread;
    Settings next;  // what the next start runs
    // Starts made on the worker, in order: their settings, each run there once the walk before it
    // has returned.
    std::deque<Settings> chained;
    // A start holds it from its wait for the worker before it until its own worker runs. No
    // worker takes it.
    platform::Lock start_lock;
    PulldownJob job;
};

Module* module = nullptr;

// Set on the worker thread: a start made there is chained.
thread_local bool on_worker = false;

// The job's record made ready for a run of these settings; only while no walk runs on it.
void prepare(PulldownJob& job, const Settings& settings) {
    job.settings = settings;
    reset_job(job);
}

void start_worker(void* argument) {
    auto& job = *static_cast<PulldownJob*>(argument);
    on_worker = true;
    for (;;) {
        run_walk(job);
        Settings settings;
        {
            platform::LockGuard guard(module->job_lock);
            // The unload ends the worker: a job chained before it never runs, as a start after it.
            if (module->chained.empty() || job.cursor.walk.stop_requested.load()) return;
            settings = module->chained.front();
            module->chained.pop_front();
            job.cursor.walk.counting.store(true);
        }
        prepare(job, settings);
    }
}

std::shared_ptr<platform::Thread> current_worker() {
    platform::LockGuard guard(module->job_lock);
    return module->worker_thread;
}

}  // namespace

int32_t set_pulldown(const ArgCell* cells) {
    platform::LockGuard guard(module->job_lock);
    configure_settings(module->next, cells[0].text, cells[1].text, cells[2].text, cells[3].number,
                       cells[4].number, cells[5].number, cells[6].number, cells[7].number);
    // The statistics make way for the next job's, unless a job still counts: its successor's
    // start clears them then.
    if (!module->job.cursor.walk.counting.load()) reset_counts(module->job.progress);
    return 0;
}

int32_t do_pulldown(const ArgCell* cells) {
    PulldownJob& job = module->job;
    Settings settings;
    {
        platform::LockGuard guard(module->job_lock);
        apply_start_arguments(module->next, cells[0].number, cells[1].number, cells[2].number);
        settings = module->next;
        if (on_worker) {
            // Inside a callback of the running walk: its job ends first, and this one follows on
            // this thread. A cancel from here on is the new job's.
            try {
                module->chained.push_back(settings);
            } catch (...) {
                return 0;  // no memory for it: as if the thread could not be created
            }
            job.cursor.walk.cancel_requested.store(0);
            return 1;
        }
    }
    platform::LockGuard turn(module->start_lock);
    // Waited for outside job_lock: the handle read under it stays valid through the wait. A worker
    // still running sees a cancel made before this call.
    if (auto previous = current_worker()) previous->wait();
    // No worker runs now, and none but this start's can begin.
    prepare(job, settings);
    job.cursor.walk.cancel_requested.store(0);

    std::shared_ptr<platform::Thread> thread;
    try {
        thread = std::make_shared<platform::Thread>();
    } catch (...) {
        thread = nullptr;  // no memory for the record: as if the thread could not be created
    }
    // The writer queue's thread starts here, on the host's thread, never on the worker (for the
    // reason write_queue.h gives), and serves this job and those after it, chained ones included,
    // until the unload. With one processor it would only slow a job down.
    if (platform::available_processors() >= 2) job.stream.start_writer();
    {
        platform::LockGuard guard(module->job_lock);
        job.cursor.walk.counting.store(thread != nullptr);
    }
    const bool started = thread && platform::Thread::start(start_worker, &job, *thread);
    platform::LockGuard guard(module->job_lock);
    if (!started) job.cursor.walk.counting.store(false);
    module->worker_thread = started ? std::move(thread) : nullptr;
    return started ? 1 : 0;
}

int32_t cancel_pulldown(const ArgCell*) {
    module->job.cursor.walk.cancel_requested.store(1);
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
    if (module) return;
    module = new Module;
}

void library_unload() {
    if (!module) return;
    // A running worker stops before its next block, or in its wait on a pipe, reports that, and
    // ends; nothing it leaves is reported as finished.
    module->job.cursor.walk.stop_requested.store(1);
    if (auto worker = current_worker()) worker->wait();
    module->job.stream.stop_writer();
    delete module;
    module = nullptr;
}

}  // namespace pulldown
