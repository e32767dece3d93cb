// The journal's layout, all numbers little-endian:
//   header   "in-place journal" (16 bytes), version (u32), the file's size (u64), its volume and
//            index (u64 each), the length of its name (u32) and the name
//   changes  offset (u64), length n (u32, 1 to 65536), n original bytes, n new bytes; in rising
//            order of offset, never overlapping
//   trailer  the offset UINT64_MAX, the count of changes and of changed bytes (u64 each), and the
//            FNV-1a checksum (u64) of every byte before it
#include "pulldown/in_place.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace pulldown {
namespace {

constexpr char magic[16] = {'i', 'n', '-', 'p', 'l', 'a', 'c', 'e', ' ', 'j', 'o', 'u', 'r', 'n', 'a', 'l'};
constexpr uint32_t version = 1;
constexpr uint64_t trailer_mark = UINT64_MAX;
constexpr uint32_t longest_change = 65536;
constexpr uint32_t longest_name = 4096;
constexpr size_t spool_bytes = 256 * 1024;
// Equal bytes between two differing ones that still make one change: cheaper than a new entry.
constexpr uint32_t joined_gap = 6;

constexpr uint64_t fnv_start = 14695981039346656037ull;
uint64_t fnv(uint64_t h, const unsigned char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of(platform::path_separators);
    if (slash == std::string::npos) return ".";
    if (slash == 0) return path.substr(0, 1);
    return path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.find_last_of(platform::path_separators);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The journal read back, its checksum summed over what has been taken.
class JournalReader {
public:
    struct Change {
        uint64_t offset = 0;
        uint32_t length = 0;
        std::vector<unsigned char> original, patched;
    };

    bool open(const std::string& path) {
        file_ = platform::File::open_read_shared(path.c_str());
        return file_.valid();
    }
    // False for a header that is not one of ours in full.
    bool header() {
        unsigned char m[sizeof magic];
        uint32_t name_length = 0;
        if (!take(m, sizeof m) || std::memcmp(m, magic, sizeof magic) != 0 || !take_u32(version_) ||
            version_ != version || !take_u64(size) || !take_u64(id.volume) || !take_u64(id.index) ||
            !take_u32(name_length) || name_length > longest_name)
            return false;
        name.resize(name_length);
        return take(name.data(), name_length);
    }
    // The next change; false at the trailer (whole() then says whether it holds) or a fault.
    bool next(Change& c) {
        uint64_t offset = 0;
        if (!take_u64(offset)) return false;
        if (offset == trailer_mark) {
            uint64_t count = 0, bytes = 0, stored = 0;
            if (!take_u64(count) || !take_u64(bytes)) return false;
            const uint64_t summed = checksum_;  // of every byte before the checksum
            unsigned char extra;
            whole_ = take_u64(stored) && stored == summed && count == changes && bytes == changed_bytes &&
                     !take(&extra, 1);
            return false;
        }
        if (offset < end_ || !take_u32(c.length) || c.length == 0 || c.length > longest_change ||
            offset + c.length > size || offset + c.length < offset)
            return false;
        c.offset = offset;
        c.original.resize(c.length);
        c.patched.resize(c.length);
        if (!take(c.original.data(), c.length) || !take(c.patched.data(), c.length)) return false;
        end_ = offset + c.length;
        changes += 1;
        changed_bytes += c.length;
        return true;
    }
    bool whole() const { return whole_; }
    void close() { file_.close(); }
    bool read_failed() const { return read_failed_; }

    uint64_t size = 0;
    platform::FileId id;
    std::string name;
    uint64_t changes = 0, changed_bytes = 0;

private:
    bool take(void* to, size_t n) {
        auto* p = static_cast<unsigned char*>(to);
        while (n > 0) {
            if (at_ == got_) {
                uint32_t got = 0;
                if (!file_.read(buffer_, sizeof buffer_, got)) read_failed_ = true;
                at_ = 0;
                got_ = got;
                if (got == 0) return false;
            }
            const size_t k = std::min(n, got_ - at_);
            std::memcpy(p, buffer_ + at_, k);
            checksum_ = fnv(checksum_, buffer_ + at_, k);
            at_ += k;
            p += k;
            n -= k;
        }
        return true;
    }
    bool take_u32(uint32_t& v) {
        unsigned char b[4];
        if (!take(b, 4)) return false;
        v = 0;
        for (int i = 3; i >= 0; --i) v = v * 256 + b[i];
        return true;
    }
    bool take_u64(uint64_t& v) {
        unsigned char b[8];
        if (!take(b, 8)) return false;
        v = 0;
        for (int i = 7; i >= 0; --i) v = v * 256 + b[i];
        return true;
    }

    platform::File file_;
    unsigned char buffer_[64 * 1024];
    size_t at_ = 0, got_ = 0;
    uint64_t checksum_ = fnv_start;
    uint32_t version_ = 0;
    uint64_t end_ = 0;  // the end of the last change: the next begins at or after it
    bool whole_ = false;
    bool read_failed_ = false;
};

// What a look at a journal found: whole, torn, or unreadable.
enum class Look { whole, torn, unreadable };

// Reads the whole journal once, to its trailer.
Look look_through(const std::string& journal, JournalReader& r) {
    if (!r.open(journal)) return Look::unreadable;
    JournalReader::Change c;
    if (r.header())
        while (r.next(c)) {
        }
    r.close();  // Windows removes no file that is open
    if (r.read_failed()) return Look::unreadable;
    return r.whole() ? Look::whole : Look::torn;
}

// Changes less than a page apart go into the file as one write of the span that holds them, the
// bytes between read from the file first: no clean page is dirtied, and a pull-down in a container
// (a time stamp every packet) costs a few thousand calls instead of one per change. The bytes
// between belong to no change, so they hold the same value whether the file is as it was or as
// edited, and a write torn by a crash leaves every change original or new, as the journal expects.
constexpr uint32_t page_gap = 4096;
constexpr uint32_t longest_span = 1024 * 1024;

class ChangeWriter {
public:
    // size: the file's as the journal has it.
    ChangeWriter(platform::File& file, bool patched, uint64_t size) : file_(file), patched_(patched), size_(size) {}
    // The next change, in the journal's rising order; false on a failed write.
    bool add(JournalReader::Change& c) {
        if (count_ > 0 && (c.offset - end_ >= page_gap || c.offset + c.length - start_ > longest_span) && !flush())
            return false;
        if (count_ == 0) start_ = c.offset;
        if (count_ == held_.size()) held_.emplace_back();
        std::swap(held_[count_++], c);
        end_ = held_[count_ - 1].offset + held_[count_ - 1].length;
        return true;
    }
    bool flush() {
        const size_t n = count_;
        count_ = 0;
        if (n == 0) return true;
        // Another program may change the file's size even now: no new byte goes past its end, and
        // original bytes go back only where the file still has bytes.
        uint64_t now = 0;
        if (!file_.size(now)) return false;
        if (now != size_) {
            resized = true;
            if (patched_) return false;
            if (end_ > now) return write_before(now, n);
        }
        if (n == 1) return file_.write_at(start_, bytes(held_[0]), held_[0].length);
        const auto span = static_cast<uint32_t>(end_ - start_);
        span_.resize(span);
        uint32_t got = 0;
        if (!file_.read_at(start_, span_.data(), span, got) || got != span) return false;
        for (size_t i = 0; i < n; ++i)
            std::memcpy(span_.data() + (held_[i].offset - start_), bytes(held_[i]), held_[i].length);
        return file_.write_at(start_, span_.data(), span);
    }

private:
    // A file cut short: each held change's bytes up to its new end, one by one (rare).
    bool write_before(uint64_t now, size_t n) {
        for (size_t i = 0; i < n && held_[i].offset < now; ++i) {
            const auto length = static_cast<uint32_t>(std::min<uint64_t>(held_[i].length, now - held_[i].offset));
            if (!file_.write_at(held_[i].offset, bytes(held_[i]), length)) return false;
        }
        return true;
    }
    const unsigned char* bytes(const JournalReader::Change& c) const {
        return patched_ ? c.patched.data() : c.original.data();
    }
public:
    bool resized = false;  // the file's size was not the journal's

private:
    platform::File& file_;
    const bool patched_;
    const uint64_t size_;
    std::vector<JournalReader::Change> held_;  // reused: the first count_ are the span's
    size_t count_ = 0;
    uint64_t start_ = 0, end_ = 0;
    std::vector<unsigned char> span_;
};

// Writes each change's original or new bytes from the journal into the file; a cancel seen between
// two spans stops the writing (of new bytes only).
bool write_changes(const std::string& journal, platform::File& file, bool patched,
                   const std::atomic<int32_t>* cancel, bool& cancelled, bool* resized = nullptr) {
    auto r = std::make_unique<JournalReader>();
    if (!r->open(journal) || !r->header()) return false;
    auto writer = std::make_unique<ChangeWriter>(file, patched, r->size);
    struct Told {
        ChangeWriter& w;
        bool* to;
        ~Told() {
            if (to) *to = w.resized;
        }
    } told{*writer, resized};
    JournalReader::Change c;
    while (r->next(c)) {
        if (patched && cancel && cancel->load(std::memory_order_relaxed)) {
            cancelled = true;
            return false;
        }
        if (!writer->add(c)) return false;
    }
    return r->whole() && writer->flush();
}

bool remove_and_sync(const std::string& journal, const std::string& folder) {
    if (!platform::remove_file(journal.c_str())) return false;
    platform::sync_folder(folder.c_str());
    return true;
}

// The journal of a file that is whole again (as edited, or as it was) must not be followed by a
// later run: removed, or where it cannot be, emptied, which reads as torn and touches no file.
void retire(const std::string& journal, const std::string& folder) {
    if (remove_and_sync(journal, folder)) return;
    platform::File emptied = platform::File::create_replace(journal.c_str());
    emptied.sync();
}

// Whether every byte the journal changes holds its original or its new value in the file.
bool matches(const std::string& journal, platform::File& file) {
    auto r = std::make_unique<JournalReader>();
    if (!r->open(journal) || !r->header()) return false;
    JournalReader::Change c;
    std::vector<unsigned char> now;
    while (r->next(c)) {
        now.resize(c.length);
        uint32_t got = 0;
        if (!file.read_at(c.offset, now.data(), c.length, got) || got != c.length) return false;
        for (uint32_t i = 0; i < c.length; ++i)
            if (now[i] != c.original[i] && now[i] != c.patched[i]) return false;
    }
    return r->whole();
}

size_t first_difference(const unsigned char* a, const unsigned char* b, size_t from, size_t n) {
    size_t i = from;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
    }
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

}  // namespace

std::string journal_folder(const char* file) { return folder_of(platform::followed_link(file)); }

std::string journal_path(const char* file) {
    const std::string real = platform::followed_link(file);
    const size_t slash = real.find_last_of(platform::path_separators);
    return (slash == std::string::npos ? std::string() : real.substr(0, slash + 1)) + "." + name_of(real) +
           ".in-place-journal";
}

Status InPlaceEdit::begin(platform::File& file, const char* path, bool count_only) {
    abandon();
    file_ = &file;
    const std::string real = platform::followed_link(path);
    path_ = path;
    read_end_ = UINT64_MAX;
    journal_ = journal_path(path);
    folder_ = folder_of(real);
    count_only_ = count_only;
    made_ = patching_ = failed_ = cancelled_ = false;
    changes_ = changed_bytes_ = 0;
    buffer_.clear();
    checksum_ = fnv_start;
    uint64_t& size = size_;
    platform::FileId& id = id_;
    if (!file.size(size) || !file.identity(id)) return {Error::cannot_open_in_place};
    // The journal will be made beside the file: a folder it cannot be made in is refused now.
    if (!count_only && !platform::folder_writable(folder_.c_str())) return {Error::cannot_write_journal};
    const std::string name = name_of(real).substr(0, longest_name);
    put(magic, sizeof magic);
    put_u32(version);
    put_u64(size);
    put_u64(id.volume);
    put_u64(id.index);
    put_u32(static_cast<uint32_t>(name.size()));
    put(name.data(), name.size());
    return ok_status;
}

void InPlaceEdit::put(const void* bytes, size_t n) {
    if (count_only_) return;
    const auto* p = static_cast<const unsigned char*>(bytes);
    checksum_ = fnv(checksum_, p, n);
    buffer_.insert(buffer_.end(), p, p + n);
}

void InPlaceEdit::put_u32(uint32_t v) {
    unsigned char b[4];
    for (int i = 0; i < 4; ++i, v >>= 8) b[i] = static_cast<unsigned char>(v);
    put(b, 4);
}

void InPlaceEdit::put_u64(uint64_t v) {
    unsigned char b[8];
    for (int i = 0; i < 8; ++i, v >>= 8) b[i] = static_cast<unsigned char>(v);
    put(b, 8);
}

bool InPlaceEdit::spool() {
    if (failed_) return false;
    if (!made_) {
        // A journal left by a job that died is rolled back before a job starts: one here now is
        // another's, which the lock would have refused.
        journal_file_ = platform::File::create_new(journal_.c_str());
        if (!journal_file_.valid()) return !(failed_ = true);
        made_ = true;
    }
    if (!buffer_.empty() && !journal_file_.write(buffer_.data(), static_cast<uint32_t>(buffer_.size())))
        return !(failed_ = true);
    buffer_.clear();
    return true;
}

bool InPlaceEdit::add(uint64_t offset, const unsigned char* was, const unsigned char* now, uint32_t n) {
    changes_ += 1;
    changed_bytes_ += n;
    if (count_only_) return true;
    put_u64(offset);
    put_u32(n);
    put(was, n);
    put(now, n);
    if (buffer_.size() >= spool_bytes) spool();
    return !failed_;
}

bool InPlaceEdit::compare_with_file(uint64_t offset, const unsigned char* now, uint32_t n) {
    std::vector<unsigned char> was(n);
    uint32_t got = 0;
    return file_ && file_->read_at(offset, was.data(), n, got) && got == n && compare(offset, was.data(), now, n);
}

bool InPlaceEdit::compare(uint64_t offset, const unsigned char* was, const unsigned char* now, uint32_t n) {
    if (std::memcmp(was, now, n) == 0) return !failed_;
    size_t i = first_difference(was, now, 0, n);
    while (i < n) {
        // One change runs to the last differing byte before a gap of equal bytes longer than joined_gap.
        size_t end = i + 1;
        for (size_t j = end; j < n && j - end <= joined_gap && end - i < longest_change; ++j)
            if (was[j] != now[j]) end = j + 1;
        add(offset + i, was + i, now + i, static_cast<uint32_t>(end - i));
        i = first_difference(was, now, end, n);
    }
    return !failed_;
}

Status InPlaceEdit::write_journal() {
    put_u64(trailer_mark);
    put_u64(changes_);
    put_u64(changed_bytes_);
    const uint64_t sum = checksum_;
    put_u64(sum);
    // Synced, file and folder, before the first change is written: a crash from here on finds it.
    const bool ok = spool() && journal_file_.sync();
    journal_file_.close();
    if (!ok || !platform::sync_folder(folder_.c_str())) {
        remove_journal();
        return {Error::cannot_write_journal};
    }
    return ok_status;
}

bool InPlaceEdit::still_as_read() const {
    uint64_t size = 0;
    platform::FileId id, named;
    return read_end_ >= size_ && file_->size(size) && size == size_ && file_->identity(id) && id == id_ &&
           platform::file_identity(path_.c_str(), named) && named == id_;
}

Status InPlaceEdit::apply(const std::atomic<int32_t>* cancel) {
    if (!file_) return {Error::cannot_open_in_place};
    if (count_only_ || changes_ == 0) {
        abandon();
        return ok_status;
    }
    // Another program may cut the file short, grow it or put another under its name while it is
    // read (the edit lock binds only editors): changes written then would land past its new end, or
    // in a file no name leads to. Looked at before the journal is committed and again after, as
    // late as it can be before the first change is written.
    if (!still_as_read()) {
        abandon();
        return {Error::file_changed};
    }
    if (Status s = write_journal(); !s.ok()) return s;
    if (!still_as_read()) {
        remove_journal();
        return {Error::file_changed};
    }
    patching_ = true;
    bool stopped = false;
    // The changes overwrite bytes the file has, so its size never changes: syncing its data is enough
    // for the journal's removal to come after them on the disk (its mtime may follow later).
    bool resized = false;
    if (write_changes(journal_, *file_, true, cancel, stopped, &resized) && file_->sync_data()) {
        // Done: from here the edit stands, with or without the journal.
        patching_ = false;
        remove_journal();
        return ok_status;
    }
    cancelled_ = stopped;
    bool ignored = false;
    if (!write_changes(journal_, *file_, false, nullptr, ignored) || !file_->sync_data())
        return {Error::cannot_roll_back};
    // Cut short while patched: what is left of it holds its original bytes again.
    patching_ = false;
    remove_journal();
    if (resized) return {Error::file_changed};
    return cancelled_ ? ok_status : Status{Error::cannot_patch};
}

void InPlaceEdit::remove_journal() {
    journal_file_.close();
    if (made_) retire(journal_, folder_);
    made_ = false;
}

void InPlaceEdit::abandon() {
    // Once changes may be in the file the journal is all that can undo them: it stays.
    if (!patching_) remove_journal();
    buffer_.clear();
    file_ = nullptr;
}

RecoveryResult roll_back_unfinished(const char* path) {
    const std::string journal = journal_path(path);
    uint64_t ignored;
    {
        platform::File j = platform::File::open_read_shared(journal.c_str());
        if (!j.valid() || !j.size(ignored)) return {};
    }
    bool in_use = false;
    platform::File file = platform::File::open_read_write(path, &in_use);
    if (!file.valid()) return {in_use ? Recovery::busy : Recovery::failed};
    if (!file.try_lock()) return {Recovery::busy};
    return roll_back_unfinished(file, path);
}

RecoveryResult roll_back_unfinished(platform::File& file, const char* path) {
    const std::string journal = journal_path(path);
    const std::string folder = journal_folder(path);
    auto r = std::make_unique<JournalReader>();
    switch (look_through(journal, *r)) {
        case Look::unreadable: {
            platform::File j = platform::File::open_read_shared(journal.c_str());
            return {j.valid() ? Recovery::failed : Recovery::none};
        }
        case Look::torn:
            // Cut short while it was written: no change had been made yet.
            return {remove_and_sync(journal, folder) ? Recovery::torn : Recovery::failed};
        case Look::whole: break;
    }
    uint64_t size = 0;
    platform::FileId id;
    if (!file.size(size) || !file.identity(id)) return {Recovery::failed};
    if (size != r->size || !(id == r->id) || r->name != name_of(platform::followed_link(path)) ||
        !matches(journal, file))
        return {Recovery::foreign};
    bool ignored = false;
    // The size was checked equal to the journal's: the original bytes go where bytes are.
    if (!write_changes(journal, file, false, nullptr, ignored) || !file.sync_data()) return {Recovery::failed};
    retire(journal, folder);
    return {Recovery::rolled_back, r->changes};
}

bool InPlaceSource::next_block(unsigned char*& block, uint32_t& got) {
    offset_ += size_;
    size_ = 0;
    if (!inner_->next_block(block, got)) {
        if (got == 0) edit_->read_through(offset_);
        return false;
    }
    size_ = got;
    return true;
}

Status InPlaceSink::pass(const unsigned char* block, uint32_t n) {
    n = std::min(n, source_.size());
    // Runs of neighbouring rewritten bytes that differ, each one change.
    unsigned char was[256], now[256];
    uint32_t length = 0;
    int32_t start = 0;
    const auto end_run = [&] {
        const bool ok = length == 0 || edit_.add(source_.offset() + static_cast<uint32_t>(start), was, now, length);
        length = 0;
        return ok;
    };
    for (const RewrittenByte& r : rewritten_) {
        if (r.place >= static_cast<int32_t>(n)) break;
        if (block[r.place] == r.was) continue;
        if (length && (r.place != start + static_cast<int32_t>(length) || length == sizeof was))
            if (!end_run()) return {Error::cannot_write_journal};
        if (!length) start = r.place;
        was[length] = r.was;
        now[length++] = block[r.place];
    }
    if (!end_run()) return {Error::cannot_write_journal};
    written_ = source_.offset() + n;
    return ok_status;
}

Status InPlaceSink::write(const unsigned char* bytes, uint32_t n) {
    // Only over bytes of the file: an edit in place never changes the file's size.
    if (n && !edit_.compare_with_file(written_, bytes, n)) return {Error::cannot_write};
    written_ += n;
    return ok_status;
}

}  // namespace pulldown
