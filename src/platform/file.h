// Files as the editor needs them: shared reading, replacing creation, 64-bit sizes and moves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum class SeekFrom { current, end };

// Identity of a file on its volume, so that two names of one file compare equal.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};

// A move-only file handle; closed by its destructor.
class File {
public:
    File() = default;
    ~File() { close(); }
    File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = invalid; }
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = invalid;
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // An existing file for reading, other readers allowed. Invalid on failure.
    static File open_read_shared(const char* path);
    // A new file for writing, replacing any file of that name. Invalid on failure.
    static File create_replace(const char* path);
    // A file for writing whose old contents stay until discard_contents: an existing file is
    // opened as it is, a missing one is created (created says which). Not shared. Invalid on failure.
    static File open_for_replacing(const char* path, bool& created);
    // An existing file for reading and for writing over its bytes in place; other readers allowed
    // (on Windows no other writer). Invalid on failure: a read-only file or volume included;
    // in_use, when given, says whether another handle's sharing refused it (Windows only).
    static File open_read_write(const char* path, bool* in_use = nullptr);
    // A file that must not exist yet, for writing; another handle may remove it while it is open.
    // It has the rights of `like` where given (its mode and, where the user may give them, its owner
    // and group; on Windows the folder's, as every new file), else those of any new file of the
    // user. While it is open, remove_if_abandoned() leaves it alone. Invalid on failure, with
    // last_error_text() saying why.
    static File create_new(const char* path, const File* like = nullptr);

    bool valid() const { return handle_ != invalid; }
    bool size(uint64_t& out) const;
    // Reads up to n bytes; got says how many came. Fewer than n only at the end of the file.
    bool read(void* buffer, uint32_t n, uint32_t& got);
    // Writes all n bytes or fails.
    bool write(const void* buffer, uint32_t n);
    bool seek(int64_t distance, SeekFrom from, uint64_t& new_position);
    // Reads or writes at an offset from the file's start; where the handle reads next may move.
    bool read_at(uint64_t offset, void* buffer, uint32_t n, uint32_t& got);
    bool write_at(uint64_t offset, const void* buffer, uint32_t n);
    // Takes the file's edit lock, held until this handle closes (a killed process's too); false
    // while another handle holds it.
    bool try_lock();
    // Everything written through any handle of the file is on the disk.
    bool sync();
    // sync() of the bytes alone, and of what reading them back needs (the size, where they lie),
    // for a file whose size the writes did not change; its times may be left for later.
    bool sync_data();
    bool identity(FileId& out) const;
    // A file on a disk, as opposed to a pipe, a device or a console.
    bool is_regular() const;
    // Empties a file before its first write; a device or a pipe is left as it is.
    bool discard_contents();
    void close();

private:
    static constexpr intptr_t invalid = -1;
    intptr_t handle_ = invalid;
};

// The identity of the file a path names (following symbolic links), if it exists.
bool file_identity(const char* path, FileId& out);

// Whether a path names a file on a disk (following symbolic links): no folder, device or pipe.
bool is_regular_file(const char* path);

// Removes the file a path names. Safe in a signal handler.
bool remove_file(const char* path);

// The folder's entries (a name made or removed in it) on the disk. False when the folder is not
// there or its flush failed; a volume that cannot flush a folder counts as done (Windows backend).
bool sync_folder(const char* folder);

// Whether the user may make and remove files in the folder.
bool folder_writable(const char* folder);

// Removes a file made by File::create_new that no handle holds open any more: its process has
// ended, however it ended. False when it is still held, or is not there.
bool remove_if_abandoned(const char* path);

// The names in a folder (a path that ends in a separator, or "" for the current folder) that
// begin with prefix.
std::vector<std::string> names_in_folder(const std::string& folder, const std::string& prefix);

// Gives the file `from` the name `to`, in place of any file of that name, in one step.
bool replace_file(const char* from, const char* to);

// The system's words for why the calling thread's last file operation failed ("Permission denied").
std::string last_error_text();

// The longest name a folder entry may have, in bytes, and the longest path (0: no limit but the
// system's own).
inline constexpr size_t name_max = 255;
#ifdef _WIN32
inline constexpr size_t path_max = 259;  // MAX_PATH less its terminator, for the narrow file calls
#else
inline constexpr size_t path_max = 0;
#endif

// The file a symbolic link names, or the path itself when it is no link.
std::string followed_link(const char* path);

// The characters that end a folder's name in a path.
#ifdef _WIN32
inline constexpr const char* path_separators = "\\/:";
#else
inline constexpr const char* path_separators = "/";
#endif

uint32_t process_id();

}  // namespace platform
