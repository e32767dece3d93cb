#include "pulldown/block_output.h"

#include <utility>

namespace pulldown {

std::string unfinished_output_path(const char* output) {
    std::string path = platform::followed_link(output);
    size_t base = path.find_last_of(platform::path_separators);
    base = base == std::string::npos ? 0 : base + 1;
    return path.substr(0, base) + "." + path.substr(base) + ".partial-" + std::to_string(platform::process_id());
}

bool OutputFile::open(const char* name) {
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
        new_name_ = unfinished_output_path(name_.c_str());
        file_ = platform::File::create_new(new_name_.c_str());
        if (!file_.valid()) {
            // Left by a process of this number that was killed, or unwritable: once more, afresh.
            platform::remove_file(new_name_.c_str());
            file_ = platform::File::create_new(new_name_.c_str());
        }
    }
    if (file_.valid()) {
        if (created) held_ = std::move(output);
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
        if (!existed_ && claimed_ && size > 0 && name_free) {
            move_new_file();
        } else {
            file_.close();
            platform::remove_file(new_name_.c_str());
            release_holder();
        }
    } else {
        // Written directly: a file this job made and never wrote to goes again.
        const bool remove = file_.valid() && on_disk_ && !existed_ && !claimed_;
        file_.close();
        if (remove) platform::remove_file(name_.c_str());
    }
    new_name_.clear();
    held_.close();
    claimed_ = existed_ = on_disk_ = has_id_ = false;
}

bool OutputFile::is(const platform::File& input) const {
    platform::FileId other;
    return has_id_ && input.identity(other) && other == id_;
}

}  // namespace pulldown
