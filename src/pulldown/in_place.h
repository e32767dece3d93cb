// An edit written back into the file it reads, safe against a cancel, a kill and a power cut.
//
// An edit changes bits, never sizes, so an edited file differs from its input in a few bytes per
// header. An in-place job reads the file once, as the copy does; the bytes the walk rewrites in a
// block are kept with their values as read (BlockStream::byte_to_rewrite), and those that differ
// once the walk has passed the block are the changes. Nothing is written into the file while it
// is read. Then, in this order:
//   1. the journal beside the file (journal_path) holds every change's offset, original bytes and
//      new bytes, and ends with a trailer that counts and checksums it; it is synced, and so is
//      its folder, so that it is on the disk before anything else happens;
//   2. the new bytes are written into the file, and the file is synced;
//   3. the journal is removed (and the folder synced).
// A journal without its whole trailer (torn: the job died while writing it) was never followed by
// a change, so it means "nothing was written": it is removed. A whole journal means the file may
// hold any mix of original and new bytes: roll_back_unfinished() writes every original byte back,
// syncs the file and removes the journal, and may be run again after a crash of its own. The
// journal names the file it belongs to (its size, its identity on the volume and its name), and
// every byte a change covers must hold its original or its new value; otherwise the file is not
// the journal's and nothing is touched.
//
// A job holds the file's edit lock (platform::File::try_lock) from its start to its end, so a
// second in-place job, or a roll-back, on the same file is refused while the first runs; a killed
// job's lock goes with its process.
//
// The changes are spooled to the journal as they are found, so memory stays flat; the journal is
// made only once there is a change (a job that changes nothing writes nothing anywhere).
//
//   InPlaceEdit::begin(file, path, count_only)  a locked file opened for reading and writing;
//                            count_only: a dry run, which only counts
//   compare(offset, was, now, n)   the bytes at offset after the walk (now) and as read (was)
//   add(offset, was, now, n)       n bytes at offset that differ
//   write_journal()          step 1 alone (apply() starts with it; for the tests of a crash)
//   read_through(end)        the read pass met the file's end at end
//   apply(cancel)            steps 1 to 3; a cancel or a failed write in step 2 puts every original
//                            byte back; cancelled() then says which. A file another program cut
//                            short, grew or replaced since begin() gets nothing: the edit lock
//                            binds only other editors
//   abandon()                a job that stopped before apply(): its spooled journal goes
//   InPlaceSource / InPlaceSink    the block stream's source and sink of an in-place job on an
//                            elementary stream (a container's go through ContainerIo)
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "pulldown/block_stream.h"

namespace pulldown {

// The journal of a file's in-place edit: ".NAME.in-place-journal" beside it, a link followed.
std::string journal_path(const char* file);
// The folder the journal is made in: the file's own, a link followed.
std::string journal_folder(const char* file);

class InPlaceEdit {
public:
    InPlaceEdit() = default;
    ~InPlaceEdit() { abandon(); }
    InPlaceEdit(const InPlaceEdit&) = delete;
    InPlaceEdit& operator=(const InPlaceEdit&) = delete;

    Status begin(platform::File& file, const char* path, bool count_only);
    bool compare(uint64_t offset, const unsigned char* was, const unsigned char* now, uint32_t n);
    bool add(uint64_t offset, const unsigned char* was, const unsigned char* now, uint32_t n);
    // compare() with the file's own bytes at offset.
    bool compare_with_file(uint64_t offset, const unsigned char* now, uint32_t n);
    Status write_journal();
    void read_through(uint64_t end) { read_end_ = std::min(read_end_, end); }
    Status apply(const std::atomic<int32_t>* cancel);
    void abandon();

    uint64_t changes() const { return changes_; }
    uint64_t changed_bytes() const { return changed_bytes_; }
    bool cancelled() const { return cancelled_; }

private:
    void put(const void* bytes, size_t n);
    void put_u32(uint32_t v);
    void put_u64(uint64_t v);
    bool spool();  // the buffer to the journal, made at the first call
    // Every change's new bytes (or original bytes) written from the journal; false on a failure
    // (or a cancel, for the new bytes).
    bool write_from_journal(bool patched, const std::atomic<int32_t>* cancel);
    void remove_journal();
    // Whether the file is still the one begin() saw, and the read pass saw all of it.
    bool still_as_read() const;

    platform::File* file_ = nullptr;
    std::string path_, journal_, folder_;
    uint64_t size_ = 0, read_end_ = UINT64_MAX;
    platform::FileId id_;
    platform::File journal_file_;
    bool count_only_ = false;
    bool made_ = false;     // the journal file exists
    bool patching_ = false; // changes may have reached the file: the journal must stay until undone
    bool failed_ = false;   // a write to the journal failed
    bool cancelled_ = false;
    std::vector<unsigned char> buffer_;
    uint64_t checksum_ = 0;
    uint64_t changes_ = 0, changed_bytes_ = 0;
};

// What a look for an unfinished in-place edit of a file found and did.
enum class Recovery : uint8_t {
    none,         // no journal: nothing to do
    busy,         // a job is editing the file now: nothing touched
    torn,         // a journal cut short: nothing had been changed, and it was removed
    rolled_back,  // the original bytes written back, the journal removed
    foreign,      // a journal that does not match the file: nothing touched, the journal kept
    failed,       // the file or journal could not be read or written; the journal kept
};
struct RecoveryResult {
    Recovery what = Recovery::none;
    uint64_t changes = 0;  // rolled back
};

// Rolls back an edit of the file that did not finish, before anything else touches the file. The
// first form opens and locks the file itself; the second takes the caller's locked handle.
RecoveryResult roll_back_unfinished(const char* path);
RecoveryResult roll_back_unfinished(platform::File& locked, const char* path);

// The source of an elementary stream's in-place job: the chosen source's blocks (the runs of a
// file on a disk, read on the walk's own thread, measured faster here than a reader thread whose
// bytes then cross between processors), and where each lies in the file.
class InPlaceSource : public BlockSource {
public:
    void wrap(BlockSource* inner, InPlaceEdit& edit) {
        inner_ = inner;
        edit_ = &edit;
        offset_ = size_ = 0;
    }
    bool next_block(unsigned char*& block, uint32_t& got) override;
    Status look_ahead(unsigned char (&bytes)[4], uint32_t& got) override { return inner_->look_ahead(bytes, got); }
    bool last_bytes(unsigned char (&bytes)[4]) override { return inner_->last_bytes(bytes); }
    bool finish() override { return inner_->finish(); }
    bool searched(std::span<const uint32_t>& prefix_ends) const override { return inner_->searched(prefix_ends); }
    const unsigned char* bytes_after(size_t i) const override { return inner_->bytes_after(i); }

    uint64_t offset() const { return offset_; }  // of the current block in the file
    uint32_t size() const { return size_; }

private:
    BlockSource* inner_ = nullptr;
    InPlaceEdit* edit_ = nullptr;
    uint64_t offset_ = 0;
    uint32_t size_ = 0;
};

// A passed block's rewritten bytes that differ from their values as read are changes; a byte
// written after the last pass (the end code's) is compared with the file's byte it lands on.
class InPlaceSink : public BlockSink {
public:
    InPlaceSink(InPlaceSource& source, InPlaceEdit& edit, const RewrittenBytes& rewritten)
        : source_(source), edit_(edit), rewritten_(rewritten) {}
    Status pass(const unsigned char* block, uint32_t n) override;
    Status write(const unsigned char* bytes, uint32_t n) override;

private:
    InPlaceSource& source_;
    InPlaceEdit& edit_;
    const RewrittenBytes& rewritten_;
    uint64_t written_ = 0;  // where the output stands
};

}  // namespace pulldown
