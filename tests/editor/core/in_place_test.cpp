// The journal of an edit in place, crashed at every point a crash can come: while the journal is
// written (cut at every length), while the changes are written (each count of them, one torn in
// the middle), during a roll-back itself; and the files it must not touch: another file under the
// name, bytes changed since, a file a job holds.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "files.h"
#include "platform/file.h"
#include "pulldown/in_place.h"

namespace {

using support::Bytes;
using namespace pulldown;

struct Change {
    uint64_t offset;
    Bytes now;
};

// A file of 100000 bytes and five changes, two of them neighbours in one run, one across what
// would be two blocks.
class InPlaceJournal : public ::testing::Test {
protected:
    void SetUp() override {
        path = folder.path() + "/movie.m2v";
        original.resize(100000);
        for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7 + i / 251);
        changes = {{10, {0x01}}, {12, {0x02, 0x03}}, {32767, {0xAA, 0xBB}}, {50000, {0x55}}, {99999, {0x00}}};
        edited = original;
        for (const Change& c : changes)
            for (size_t i = 0; i < c.now.size(); ++i) edited[c.offset + i] = c.now[i];
        support::write_file(path, original);
    }
    // The journal of the changes, on the disk, the file not touched yet.
    Bytes journal_of_changes() {
        platform::File f = platform::File::open_read_write(path.c_str());
        EXPECT_TRUE(f.valid() && f.try_lock());
        InPlaceEdit edit;
        EXPECT_TRUE(edit.begin(f, path.c_str(), false).ok());
        for (const Change& c : changes)
            EXPECT_TRUE(edit.compare(c.offset, original.data() + c.offset, c.now.data(), static_cast<uint32_t>(c.now.size())));
        EXPECT_TRUE(edit.write_journal().ok());
        Bytes j = support::read_file(journal_path(path.c_str()));
        EXPECT_EQ(support::read_file(path), original);
        return j;
    }
    bool journal_there() const { return std::filesystem::exists(journal_path(path.c_str())); }

    support::TempFolder folder{"in-place"};
    std::string path;
    Bytes original, edited;
    std::vector<Change> changes;
};

TEST_F(InPlaceJournal, AFinishedEditChangesOnlyItsBytesAndLeavesNoJournal) {
    platform::File f = platform::File::open_read_write(path.c_str());
    ASSERT_TRUE(f.valid() && f.try_lock());
    InPlaceEdit edit;
    ASSERT_TRUE(edit.begin(f, path.c_str(), false).ok());
    // Whole blocks compared, as a container's sink gives them: the runs are found in them.
    ASSERT_TRUE(edit.compare(0, original.data(), edited.data(), 50001));
    ASSERT_TRUE(edit.compare(50001, original.data() + 50001, edited.data() + 50001, 49999));
    // Neighbours two bytes apart are one run, the equal byte between them written back too.
    EXPECT_EQ(edit.changes(), 4u);
    EXPECT_EQ(edit.changed_bytes(), 8u);
    ASSERT_TRUE(edit.apply(nullptr).ok());
    EXPECT_EQ(support::read_file(path), edited);
    EXPECT_FALSE(journal_there());
}

TEST_F(InPlaceJournal, ACancelWhileTheChangesAreWrittenPutsTheFileBack) {
    platform::File f = platform::File::open_read_write(path.c_str());
    ASSERT_TRUE(f.valid() && f.try_lock());
    InPlaceEdit edit;
    ASSERT_TRUE(edit.begin(f, path.c_str(), false).ok());
    ASSERT_TRUE(edit.compare(0, original.data(), edited.data(), 100000));
    std::atomic<int32_t> cancel{1};
    ASSERT_TRUE(edit.apply(&cancel).ok());
    EXPECT_TRUE(edit.cancelled());
    EXPECT_EQ(support::read_file(path), original);
    EXPECT_FALSE(journal_there());
}

TEST_F(InPlaceJournal, NoChangeMakesNoJournal) {
    platform::File f = platform::File::open_read_write(path.c_str());
    ASSERT_TRUE(f.valid() && f.try_lock());
    InPlaceEdit edit;
    ASSERT_TRUE(edit.begin(f, path.c_str(), false).ok());
    ASSERT_TRUE(edit.compare(0, original.data(), original.data(), 100000));
    ASSERT_TRUE(edit.apply(nullptr).ok());
    EXPECT_EQ(support::read_file(path), original);
    EXPECT_FALSE(journal_there());
}

// Changes close together go into the file as spans with the bytes between read back: every gap
// around a page's size, and a run of them longer than one span, land exactly; the roll-back of
// the same journal gives the original back.
TEST(InPlaceSpans, ChangesAtEveryDistanceLandExactlyAndRollBack) {
    support::TempFolder folder{"in-place-spans"};
    const std::string path = folder.path() + "/movie.vob";
    Bytes original(3 * 1024 * 1024);
    for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 13 + i / 4093);
    std::vector<uint64_t> at;
    for (uint64_t o = 0; o < 1600 * 1024; o += 97) at.push_back(o);  // past one span's length
    for (const uint64_t gap : {4095u, 4096u, 4097u, 7u, 8000u}) at.push_back(at.back() + gap + 1);
    at.push_back(original.size() - 1);
    Bytes edited = original;
    for (const uint64_t o : at) edited[o] ^= 0x5A;
    support::write_file(path, original);

    Bytes journal;
    for (const bool finish : {false, true}) {
        platform::File f = platform::File::open_read_write(path.c_str());
        ASSERT_TRUE(f.valid() && f.try_lock());
        InPlaceEdit edit;
        ASSERT_TRUE(edit.begin(f, path.c_str(), false).ok());
        ASSERT_TRUE(edit.compare(0, original.data(), edited.data(), static_cast<uint32_t>(original.size())));
        EXPECT_EQ(edit.changes(), at.size());
        if (finish) {
            ASSERT_TRUE(edit.apply(nullptr).ok());
        } else {
            ASSERT_TRUE(edit.write_journal().ok());
            journal = support::read_file(journal_path(path.c_str()));
        }
    }
    EXPECT_EQ(support::read_file(path), edited);

    // Killed after the changes were written: the journal rolls every span back.
    support::write_file(journal_path(path.c_str()), journal);
    EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::rolled_back);
    EXPECT_EQ(support::read_file(path), original);
}

// Killed while the journal was written: whatever length of it reached the disk, nothing had been
// changed, and the journal goes.
TEST_F(InPlaceJournal, ATornJournalAtAnyLengthMeansNothingWasChanged) {
    const Bytes whole = journal_of_changes();
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        support::write_file(journal_path(path.c_str()), Bytes(whole.begin(), whole.begin() + static_cast<long>(length)));
        EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::torn);
        EXPECT_FALSE(journal_there());
        EXPECT_EQ(support::read_file(path), original);
    }
    // Garbage where a page of it never reached the disk: the checksum tells.
    Bytes holed = whole;
    holed[whole.size() / 2] ^= 0x40;
    support::write_file(journal_path(path.c_str()), holed);
    EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::torn);
}

// Killed while the changes were written, after any count of them, the next one torn half-way
// (the same mixes of original and new bytes as a roll-back killed part-way leaves): the roll-back
// gives the original back, and a second one finds nothing left to do.
TEST_F(InPlaceJournal, TheRollBackUndoesAnyPartOfTheChangesAndMayBeRunAgain) {
    const Bytes whole = journal_of_changes();
    for (size_t done = 0; done <= changes.size(); ++done) {
        SCOPED_TRACE(done);
        Bytes file = original;
        for (size_t k = 0; k < done; ++k)
            for (size_t i = 0; i < changes[k].now.size(); ++i) file[changes[k].offset + i] = changes[k].now[i];
        if (done < changes.size() && changes[done].now.size() > 1) file[changes[done].offset] = changes[done].now[0];
        support::write_file(path, file);  // the same file, rewritten
        support::write_file(journal_path(path.c_str()), whole);
        const RecoveryResult r = roll_back_unfinished(path.c_str());
        EXPECT_EQ(r.what, Recovery::rolled_back);
        EXPECT_EQ(r.changes, changes.size());
        EXPECT_EQ(support::read_file(path), original);
        EXPECT_FALSE(journal_there());
        EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::none);
    }
}

// A journal names its file: another file under the name, a byte that is neither the original nor
// the new one, another size; none of them is touched, and the journal stays.
TEST_F(InPlaceJournal, AJournalTouchesNoFileButItsOwn) {
    const Bytes whole = journal_of_changes();
    struct Case {
        const char* what;
        void (*make)(const std::string& path, Bytes& file);
    };
    const Case cases[] = {
        {"another file under the name",
         [](const std::string& path, Bytes& file) {
             support::write_file(path + ".new", file);
             std::filesystem::rename(path + ".new", path);
         }},
        {"a byte changed since", [](const std::string& path, Bytes& file) {
             file[50000] ^= 0x11;
             support::write_file(path, file);
         }},
        {"another size", [](const std::string& path, Bytes& file) {
             file.push_back(0);
             support::write_file(path, file);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = original;
        support::write_file(path, original);
        c.make(path, file);
        support::write_file(journal_path(path.c_str()), whole);
        EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::foreign);
        EXPECT_EQ(support::read_file(path), file);
        EXPECT_TRUE(journal_there());
        std::filesystem::remove(journal_path(path.c_str()));
        // What later runs meet: the journal of the new file, which matches.
        support::write_file(path, original);
        journal_of_changes();
        std::filesystem::remove(journal_path(path.c_str()));
    }
}

// While a job holds the file, a roll-back is refused and neither file is touched.
TEST_F(InPlaceJournal, AFileAJobHoldsIsLeftAlone) {
    const Bytes whole = journal_of_changes();
    support::write_file(path, edited);
    support::write_file(journal_path(path.c_str()), whole);
    platform::File job = platform::File::open_read_write(path.c_str());
    ASSERT_TRUE(job.valid() && job.try_lock());
    EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::busy);
    EXPECT_EQ(support::read_file(path), edited);
    EXPECT_TRUE(journal_there());
    job.close();
    EXPECT_EQ(roll_back_unfinished(path.c_str()).what, Recovery::rolled_back);
    EXPECT_EQ(support::read_file(path), original);
}

}  // namespace
