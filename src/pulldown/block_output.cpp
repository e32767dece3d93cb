#include "pulldown/block_output.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace pulldown {

namespace {

constexpr const char* partial_mark = ".partial-";

// Where the unfinished files of an output lie, and the beginning they share: "." and the output's
// name, cut where it would leave no room in a name (or, on Windows, a path) for the mark and a
// process number, a cut one told apart from others by a hash of the whole name.
struct Unfinished {
    std::string folder;  // with its separator; "" for the current folder
    std::string stem;
};

uint32_t name_hash(const std::string& text) {
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 16777619u;
    return h;
}

Unfinished unfinished_of(const std::string& path) {
    size_t base = path.find_last_of(platform::path_separators);
    base = base == std::string::npos ? 0 : base + 1;
    Unfinished u{path.substr(0, base), "." + path.substr(base)};
    constexpr size_t tail = 9 + 10;  // the mark and the longest process number
    constexpr size_t hash_size = 9;  // "~" and 8 hexadecimal digits
    size_t room = platform::name_max - tail;
    if (platform::path_max) room = std::min(room, platform::path_max - std::min(platform::path_max, u.folder.size() + tail));
    if (u.stem.size() > room) {
        size_t keep = room > hash_size + 1 ? room - hash_size : 1;
        while (keep > 1 && (static_cast<unsigned char>(u.stem[keep]) & 0xC0) == 0x80) --keep;  // a whole UTF-8 character
        char hash[16];
        std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(name_hash(u.stem)));
        u.stem = u.stem.substr(0, keep) + hash;
    }
    return u;
}

std::string unfinished_path(const Unfinished& u) {
    return u.folder + u.stem + partial_mark + std::to_string(platform::process_id());
}

// The unfinished files of this output that ended processes left (a kill, a crash, a power cut).
void remove_abandoned(const Unfinished& u) {
    const std::string prefix = u.stem + partial_mark;
    for (const std::string& name : platform::names_in_folder(u.folder, prefix)) {
        const std::string number = name.substr(prefix.size());
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            platform::remove_if_abandoned((u.folder + name).c_str());
    }
}

}  // namespace

std::string unfinished_output_path(const char* output) {
    return unfinished_path(unfinished_of(platform::followed_link(output)));
}

std::string unfinished_file_problem(const char* output) {
    const std::string path = platform::followed_link(output);
    if (!platform::is_regular_file(path.c_str())) return "";  // nothing there to lose, or written directly
    const Unfinished u = unfinished_of(path);
    remove_abandoned(u);
    const std::string name = unfinished_path(u);
    platform::File trial = platform::File::create_new(name.c_str());
    if (!trial.valid()) return platform::last_error_text();
    trial.close();
    platform::remove_file(name.c_str());
    return "";
}

bool OutputFile::open(const char* name, bool write_directly) {
    close();
    bool created = false;
    platform::File output = platform::File::open_for_replacing(name, created);
    if (!output.valid()) return false;
    has_id_ = output.identity(id_);
    claimed_ = false;
    on_disk_ = output.is_regular();
    existed_ = !created;
    name_ = platform::followed_link(name);
    if (on_disk_) {
        const Unfinished u = unfinished_of(name_);
        remove_abandoned(u);
        new_name_ = unfinished_path(u);
        // No more readable while the job runs than the file it replaces.
        file_ = platform::File::create_new(new_name_.c_str(), existed_ ? &output : nullptr);
    }
    if (file_.valid()) {
        if (created) held_ = std::move(output);
    } else if (on_disk_ && existed_ && !write_directly) {
        // Written directly, the file that was there would be lost to any stop: refused, untouched.
        new_name_.clear();
        close();
        return false;
    } else {
        new_name_.clear();
        file_ = std::move(output);
    }
    return true;
}

bool OutputFile::claim() {
    if (!file_.valid() || claimed_) return true;
    // A new file has nothing to discard; a device or a directly written file loses its old bytes.
    if (new_name_.empty() && !file_.discard_contents()) return false;
    claimed_ = true;
    // The input has been seen not to be the output by now: the holder of a new path's name goes,
    // so that a job killed from here on leaves only its unfinished file, and the new file is not
    // renamed over a file (which would make the file system write it back at once).
    release_holder();
    return true;
}

void OutputFile::release_holder() {
    if (!held_.valid()) return;
    held_.close();
    platform::FileId now;
    if (platform::file_identity(name_.c_str(), now) && has_id_ && now == id_) platform::remove_file(name_.c_str());
}

bool OutputFile::move_new_file() {
    file_.close();
    release_holder();
    const bool moved = platform::replace_file(new_name_.c_str(), name_.c_str());
    if (!moved) platform::remove_file(new_name_.c_str());
    new_name_.clear();
    return moved;
}

bool OutputFile::put_in_place() {
    if (new_name_.empty() || !claimed_) return true;
    return move_new_file();
}

void OutputFile::close() {
    if (!new_name_.empty()) {
        uint64_t size = 0;
        if (!file_.size(size)) size = 0;
        // A new path keeps what the job wrote, unless another file has taken the name meanwhile.
        platform::FileId now;
        const bool name_free = !platform::file_identity(name_.c_str(), now) || (has_id_ && now == id_);
        if (!existed_ && claimed_ && size > 0 && name_free && !abandoned_) {
            move_new_file();
        } else {
            file_.close();
            platform::remove_file(new_name_.c_str());
            release_holder();
        }
    } else {
        // Written directly: a file this job made and never wrote to goes again.
        const bool remove = file_.valid() && on_disk_ && !existed_ && (!claimed_ || abandoned_);
        file_.close();
        if (remove) platform::remove_file(name_.c_str());
    }
    new_name_.clear();
    held_.close();
    claimed_ = existed_ = on_disk_ = has_id_ = abandoned_ = false;
}

bool OutputFile::is(const platform::File& input) const {
    platform::FileId other;
    return has_id_ && input.identity(other) && other == id_;
}

}  // namespace pulldown
