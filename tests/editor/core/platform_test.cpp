// What the editor asks of the system: files with identities and 64-bit moves, a thread that many
// can wait for, the lock, the writer queue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/file.h"
#include "platform/thread.h"
#include "platform/write_queue.h"
#include "pulldown/block_output.h"
#include "streams.h"

namespace {

using namespace platform;

// The name may hold a slash or belong to no file yet: "missing/folder" gives a path whose folder
// does not exist. The tests share one temp folder, so a name used by two of them would meet the
// other's file.
std::string path_of(const std::string& name) { return streams::temp_dir() + "/platform_" + name; }

TEST(PlatformFile, ReadsShortOnlyAtTheEndAndSeeksFromTheEnd) {
    const std::string path = path_of("read");
    std::vector<uint8_t> bytes(40000);
    // The value is the offset modulo 256, so a byte read back shows where it came from: offset
    // 39998 holds 62.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    streams::write_file(path, bytes);
    File f = File::open_read_shared(path.c_str());
    ASSERT_TRUE(f.valid());
    uint64_t size = 0, where = 0;
    ASSERT_TRUE(f.size(size));
    EXPECT_EQ(size, 40000u);
    std::vector<uint8_t> block(32768);
    uint32_t got = 0;
    // The end of the file is no failure: the three reads succeed with 32768, 7232 and 0 bytes, and
    // the count alone tells a short read from a full one.
    ASSERT_TRUE(f.read(block.data(), 32768, got));
    EXPECT_EQ(got, 32768u);
    ASSERT_TRUE(f.read(block.data(), 32768, got));
    EXPECT_EQ(got, 40000u - 32768u);
    ASSERT_TRUE(f.read(block.data(), 32768, got));
    EXPECT_EQ(got, 0u);
    // 40000 - 4 is 39996, and 2 further is 39998, which leaves two bytes for a read that asks for
    // four.
    ASSERT_TRUE(f.seek(-4, SeekFrom::end, where));
    EXPECT_EQ(where, 39996u);
    ASSERT_TRUE(f.seek(2, SeekFrom::current, where));
    EXPECT_EQ(where, 39998u);
    ASSERT_TRUE(f.read(block.data(), 4, got));
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(block[0], static_cast<uint8_t>(39998));
    // 40000 - 50000 lies before the first byte; the move must fail rather than wrap round to a
    // huge unsigned position.
    EXPECT_FALSE(f.seek(-50000, SeekFrom::end, where));
    // A second reader is allowed.
    EXPECT_TRUE(File::open_read_shared(path.c_str()).valid());
}

TEST(PlatformFile, CreationReplacesAndAFullDeviceFailsTheWrite) {
    const std::string path = path_of("create");
    // Longer than what replaces it: if the old 100 bytes were not cut away, 97 of them would
    // follow the three new ones.
    streams::write_file(path, std::vector<uint8_t>(100, 1));
    {
        File f = File::create_replace(path.c_str());
        ASSERT_TRUE(f.valid());
        EXPECT_TRUE(f.write("abc", 3));
    }
    EXPECT_EQ(streams::read_file(path), (std::vector<uint8_t>{'a', 'b', 'c'}));
    // Linux lets this device be opened but refuses writes for lack of space, so the failure has to
    // come from write(), not from the creation.
    File full = File::create_replace("/dev/full");
    ASSERT_TRUE(full.valid());
    EXPECT_FALSE(full.write("abc", 3));
    EXPECT_FALSE(File::create_replace(path_of("missing/folder").c_str()).valid());
    EXPECT_FALSE(File::open_read_shared(path_of("missing").c_str()).valid());
}

TEST(PlatformFile, IdentityFollowsLinksAndTellsFilesApart) {
    const std::string a = path_of("id_a"), b = path_of("id_b"), soft = path_of("id_soft"), hard = path_of("id_hard");
    streams::write_file(a, {1});
    // The same content as the first file, so an identity made from size or bytes would wrongly
    // call them one.
    streams::write_file(b, {1});
    // symlink() and link() fail when the name exists, so leftovers of an earlier run go first. The
    // result is not checked, as there may be nothing to remove.
    unlink(soft.c_str());
    unlink(hard.c_str());
    ASSERT_EQ(symlink(a.c_str(), soft.c_str()), 0);
    ASSERT_EQ(link(a.c_str(), hard.c_str()), 0);
    FileId ia, ib, isoft, ihard, iopen;
    ASSERT_TRUE(file_identity(a.c_str(), ia));
    ASSERT_TRUE(file_identity(b.c_str(), ib));
    ASSERT_TRUE(file_identity(soft.c_str(), isoft));
    ASSERT_TRUE(file_identity(hard.c_str(), ihard));
    EXPECT_FALSE(ia == ib);
    EXPECT_TRUE(ia == isoft);
    EXPECT_TRUE(ia == ihard);
    // The identity taken from an open file must equal the one taken by path, or the two could not
    // be compared.
    File f = File::open_read_shared(hard.c_str());
    ASSERT_TRUE(f.identity(iopen));
    EXPECT_TRUE(ia == iopen);
    EXPECT_FALSE(file_identity(path_of("missing").c_str(), iopen));
}

TEST(PlatformThread, ManyWaitersReturnOnceTheThreadHasEnded) {
    // Static because the thread's function is a lambda without captures and gets a null argument.
    // They are set again below since statics keep their values when the test is repeated in one
    // process.
    static std::atomic<int> release{0}, finished{0};
    release = 0;
    finished = 0;
    auto thread = std::make_shared<Thread>();
    ASSERT_TRUE(Thread::start(
        [](void*) {
            while (!release.load()) std::this_thread::yield();
            finished = 1;
        },
        nullptr, *thread));
    ASSERT_TRUE(thread->valid());
    std::atomic<int> seen_finished{0};
    std::vector<std::thread> waiters;
    // Each waiter holds its own shared pointer, so the Thread outlives the waits. A wait that came
    // back too early would add 0, and the sum would fall short of 4.
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&, thread] {
            thread->wait();
            seen_finished += finished.load();
        });
    release = 1;
    for (auto& w : waiters) w.join();
    EXPECT_EQ(seen_finished.load(), 4);
    thread->wait();  // again, at once
}

TEST(PlatformThread, AThreadMayReleaseItsOwnHandle) {
    static std::atomic<int> started{0}, done{0};
    started = 0;
    done = 0;
    static Thread* own = nullptr;
    // A plain pointer, as the thread itself deletes the object. The test cannot wait on it
    // afterwards and watches a flag instead.
    own = new Thread;
    ASSERT_TRUE(Thread::start(
        [](void*) {
            while (!started.load()) std::this_thread::yield();
            delete own;  // released without waiting for itself
            done = 1;
        },
        nullptr, *own));
    // Set after start() has returned, so the handle is completely filled in before the thread
    // deletes it.
    started = 1;
    while (!done.load()) std::this_thread::yield();
}

// The steps of putting an output in place: a new file only where none is, a replacement in one
// step, and a link followed to the file it names.
TEST(PlatformFile, NewFilesReplaceOthersAndLinksAreFollowed) {
    const std::string target = path_of("target"), fresh = path_of("fresh"), link = path_of("link");
    streams::write_file(target, {1, 2, 3});
    ::unlink(fresh.c_str());
    EXPECT_FALSE(File::create_new(target.c_str()).valid());
    {
        File f = File::create_new(fresh.c_str());
        ASSERT_TRUE(f.valid());
        ASSERT_TRUE(f.write("new", 3));
    }
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // A link gives the file it names, while a plain file and a name that does not exist come back
    // unchanged, so a caller can pass an output path without checking it first.
    EXPECT_EQ(followed_link(link.c_str()), target);
    EXPECT_EQ(followed_link(target.c_str()), target);
    EXPECT_EQ(followed_link("not/there"), "not/there");
    // The replacement is given the target's own name, so the link is not what gets replaced. The
    // new bytes are then read through the link, and the fresh name must be gone: the file was
    // moved, not copied.
    ASSERT_TRUE(replace_file(fresh.c_str(), followed_link(link.c_str()).c_str()));
    EXPECT_EQ(streams::read_file(link), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_NE(::access(fresh.c_str(), F_OK), 0);
    char self[32];
    std::snprintf(self, sizeof self, "%u", process_id());
    EXPECT_EQ(std::to_string(::getpid()), self);
}

// The name a host removes when it quits at once: beside the output, or beside the file a link names.
TEST(PlatformFile, TheUnfinishedFileIsNamedBesideTheOutput) {
    const std::string pid = std::to_string(::getpid());
    // A bare name gets no folder in front, and a path keeps its folder with the dot put before the
    // last part.
    EXPECT_EQ(pulldown::unfinished_output_path("out.m2v"), ".out.m2v.partial-" + pid);
    EXPECT_EQ(pulldown::unfinished_output_path("/a/b/out.m2v"), "/a/b/.out.m2v.partial-" + pid);
    const std::string target = path_of("named"), link = streams::temp_dir() + "/linked.m2v";
    streams::write_file(target, {1});
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The target's name appears here, not linked.m2v. Both lie in the same folder, so the name is
    // what shows that the link was followed.
    EXPECT_EQ(pulldown::unfinished_output_path(link.c_str()), streams::temp_dir() + "/.platform_named.partial-" + pid);
}

TEST(PlatformLock, GuardsACounter) {
    static Lock lock;
    // A plain int on purpose: without the lock, increments from the four threads could be lost and
    // the sum fall below 4 x 10000.
    static int counter = 0;
    counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 10000; ++i) {
                LockGuard guard(lock);
                ++counter;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
    EXPECT_GT(wall_clock_seconds(), 1700000000);
}

// The writer queue writes in the order given, on its own thread; a drain waits for everything sent
// before it, more pieces than the queue holds only make the sender wait, and a stop writes the rest.
struct Written {
    std::vector<int32_t> slots;  // touched only by the writer thread until a drain or stop
    std::thread::id on;
    static void write(void* self, int32_t slot, uint32_t start, uint32_t length) {
        auto& w = *static_cast<Written*>(self);
        // Start and length are added to the slot so that one number shows all three arguments
        // arrived: slot 5 with start 1 and length 2 gives 8.
        w.slots.push_back(slot + static_cast<int32_t>(start + length));
        w.on = std::this_thread::get_id();
    }
};

TEST(PlatformWriteQueue, WritesInOrderOnItsThreadUntilStopped) {
    // Declared before the queue, so it is destroyed after it; the queued pieces hold a pointer to
    // it.
    Written w;
    WriteQueue queue;
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(queue.start());  // already running: the same thread
    std::vector<int32_t> expected;
    // Three times the capacity, so the sender may run into a full queue, and nothing may be lost
    // or reordered when it does.
    for (int32_t i = 0; i < 3 * WriteQueue::capacity; ++i) {
        queue.send({&Written::write, &w, i, 1, 2});
        expected.push_back(i + 3);
    }
    // The writer thread fills the vector without a lock, so it may be compared only after this
    // returns.
    queue.drain();
    EXPECT_EQ(w.slots, expected);
    EXPECT_NE(w.on, std::this_thread::get_id());
    // No drain follows these ten, so it falls to stop() to write them before the thread ends.
    for (int32_t i = 0; i < 10; ++i) {
        queue.send({&Written::write, &w, i, 0, 0});
        expected.push_back(i);
    }
    queue.stop();
    EXPECT_FALSE(queue.running());
    EXPECT_EQ(w.slots, expected);
    queue.drain();  // stopped: returns at once
}

}  // namespace
