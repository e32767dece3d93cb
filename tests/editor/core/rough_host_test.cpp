// The job-control functions called as careless hosts call them: two starts at once, a new
// configuration while a job runs, cancel and start again without waiting, a job started twice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <thread>

#include "rough_host.h"
#include "streams.h"

namespace {

using namespace roughhost;
using namespace std::chrono_literals;

// Several threads make the same call at one moment.
void at_once(int threads, const std::function<void()>& call) {
    std::atomic<int> ready{0};
    std::vector<std::thread> all;
    for (int i = 0; i < threads; ++i)
        all.emplace_back([&] {
            ++ready;
            while (ready.load() < threads) {
            }
            call();
        });
    for (auto& t : all) t.join();
}

std::vector<std::string> twice(const std::vector<std::string>& events) {
    auto both = events;
    both.insert(both.end(), events.begin(), events.end());
    return both;
}

// Each start runs a whole job of its own, one after the other, onto the same output.
TEST(RoughHost, StartsAtOnceRunWholeJobsOneAfterTheOther) {
    Job job{copies_of_interlaced("at_once.m2v", 6), temp_path("at_once_alone.out")};
    const Outcome alone = run_alone(job);
    job.output = temp_path("at_once.out");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Watchdog watchdog("two starts at once", 120s);
        auto editor = load_editor();
        const size_t from = hostemu::Host::instance().event_count();
        ASSERT_EQ(configure(*editor, job), 0);
        std::atomic<int> started{0};
        at_once(2, [&] { started += start(*editor, job); });
        EXPECT_EQ(started.load(), 2);
        ASSERT_TRUE(wait_for_timer_items(from, 2));
        EXPECT_EQ(job_events(from), twice(alone.events));
        EXPECT_EQ(statistics(*editor), alone.stats);
        editor.reset();  // at once: the second worker may still be on its way out
        EXPECT_EQ(count_events(from, "pelmark.pulldown_timer_off"), 2u);
        EXPECT_TRUE(same_bytes(job.output, temp_path("at_once_alone.out")));
        EXPECT_EQ(ffprobe_frames(job.output), ffprobe_frames(job.input));
    }
}

// A configuration made while a job runs is the next job's: the running one keeps its output, its
// texts and its statistics, and the next start runs what was set. Made from another thread while
// the worker is held in the host at its open, and while the walk runs free.
TEST(RoughHost, AConfigurationDuringAJobIsTheNextJobs) {
    const std::string input = copies_of_interlaced("set_during.m2v", 12);
    const Job first{input, temp_path("set_during_first.out"), "29.97", 0, 0, 1};
    Job next{input, temp_path("set_during_next.out"), "29.97", 0, 2, 0, 0, 1};
    next.drop = 2;
    next.aspect = 3;
    Outcome first_alone = run_alone(first), next_alone = run_alone(next);
    ASSERT_NE(first_alone.output, next_alone.output);
    auto& host = hostemu::Host::instance();
    for (int delay_ms : {-1, 0, 1}) {
        SCOPED_TRACE(delay_ms < 0 ? "configured again while the worker is held"
                                  : "configured again after " + std::to_string(delay_ms) + " ms");
        Watchdog watchdog("a configuration during a job", 120s);
        auto editor = load_editor();
        std::promise<void> configured;
        std::shared_future<void> released = configured.get_future().share();
        if (delay_ms < 0)
            host.set_listener([released](const hostemu::Event& e) {
                if (e.name == "pelmark.pm_fsize") released.wait();
            });
        const size_t from = host.event_count();
        ASSERT_EQ(configure(*editor, first), 0);
        ASSERT_EQ(start(*editor, first), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::max(delay_ms, 0)));
        // From another thread, as a host's second script would.
        size_t ended_before = 0, ended_after = 0;
        std::thread([&] {
            ended_before = count_events(from, "pelmark.pulldown_timer_off");
            EXPECT_EQ(configure(*editor, next), 0);
            ended_after = count_events(from, "pelmark.pulldown_timer_off");
        }).join();
        configured.set_value();
        ASSERT_TRUE(wait_for_timer_items(from, 1));
        host.set_listener(nullptr);
        EXPECT_EQ(job_events(from), first_alone.events);
        EXPECT_EQ(streams::read_file(first.output), first_alone.output);
        // A configuration after the job's end clears its counts, as it always did.
        if (ended_after == 0) {
            EXPECT_EQ(statistics(*editor), first_alone.stats);
        }
        if (ended_before == 1) {
            EXPECT_EQ(statistics(*editor).frames, "0.000000");
        }
        const size_t next_from = host.event_count();
        ASSERT_EQ(start(*editor, next), 1);
        ASSERT_TRUE(wait_for_timer_items(next_from, 1));
        EXPECT_EQ(job_events(next_from), next_alone.events);
        EXPECT_EQ(statistics(*editor), next_alone.stats);
        EXPECT_EQ(streams::read_file(next.output), next_alone.output);
    }
}

// Configure, start, cancel a few milliseconds later, and again, never waiting for a job's end:
// every start runs a job, and every job ends with its own timer item.
TEST(RoughHost, CancelAndStartAgainAtOnceEndsEveryJob) {
    const Job job{copies_of_interlaced("cancel_loop.m2v", 20), temp_path("cancel_loop.out")};
    std::mt19937 random(19);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        Watchdog watchdog("cancel and start again", 180s);
        auto editor = load_editor();
        const size_t from = hostemu::Host::instance().event_count();
        const int cycles = 30;
        int started = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            configure(*editor, job);
            started += start(*editor, job);
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 5000));
            editor->call("CANCELPULLDOWN");
        }
        EXPECT_EQ(started, cycles);
        ASSERT_TRUE(wait_for_timer_items(from, cycles));
        editor.reset();
        EXPECT_EQ(count_events(from, "pelmark.pulldown_timer_off"), static_cast<size_t>(cycles));
        const size_t finished = count_events(from, "pelmark.report") - count_events(from, "pelmark.report", "Start process...") -
                                count_events(from, "pelmark.report", "Process canceled by user...");
        EXPECT_EQ(count_events(from, "pelmark.report", "Process canceled by user...") + finished,
                  static_cast<size_t>(cycles));
        for (const auto& e : hostemu::Host::instance().events_since(from)) {
            if (e.name != "pelmark.report") continue;
            EXPECT_TRUE(e.value == "Start process..." || e.value == "Process canceled by user..." ||
                        e.value.rfind("Process finished after  ", 0) == 0)
                << e.value;
        }
    }
}

// A job started again without a new configuration counts from zero: the same bytes, the same
// texts and the same statistics as the first time, whether the first run finished or was cancelled.
TEST(RoughHost, TheSameJobStartedAgainCountsFromZero) {
    Job job{copies_of_interlaced("again.m2v", 3), temp_path("again.out"), "29.97", 0, 0, 1};
    job.drop = 2;
    const Outcome alone = run_alone(job);
    for (bool cancel_first : {false, true}) {
        SCOPED_TRACE(cancel_first ? "after a cancelled run" : "after a finished run");
        Watchdog watchdog("a job started twice", 120s);
        auto editor = load_editor();
        auto& host = hostemu::Host::instance();
        size_t from = host.event_count();
        if (cancel_first)
            host.set_listener([&](const hostemu::Event& e) {
                if (e.value == "Start process...") editor->call("CANCELPULLDOWN");
            });
        configure(*editor, job);
        ASSERT_EQ(start(*editor, job), 1);
        ASSERT_TRUE(wait_for_timer_items(from, 1));
        // A cancelled job's text follows its timer item, with its own "pulldown_call".
        if (cancel_first) {
            ASSERT_TRUE(host.wait_for_item("pelmark.pulldown_call", from + 4, 1min));
            host.set_listener(nullptr);
            ASSERT_EQ(count_events(from, "pelmark.report", "Process canceled by user..."), 1u);
        }
        from = hostemu::Host::instance().event_count();
        ASSERT_EQ(start(*editor, job), 1);
        ASSERT_TRUE(wait_for_timer_items(from, 1));
        EXPECT_EQ(job_events(from), alone.events);
        EXPECT_EQ(statistics(*editor), alone.stats);
        EXPECT_EQ(streams::read_file(job.output), alone.output);
    }
}

}  // namespace
