// Files through the Windows kernel: shared reading, replacing creation, 64-bit sizes and moves.
#include "platform/file.h"

#include <string_view>

#include <windows.h>

#include "platform/thread.h"

namespace platform {
namespace {

HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// A read from a pipe waits for bytes in short slices that look at the thread's wait flags, so that
// a writer that never writes cannot hold a job past a cancel. False once the flags end the wait.
bool wait_for_bytes(HANDLE h) {
    if (GetFileType(h) != FILE_TYPE_PIPE) return true;
    for (int slices = 0;; ++slices) {
        DWORD available = 0;
        // A pipe that cannot be peeked (its writer gone): the read says what it is.
        if (!PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
        if (wait_flag_set()) {
            give_up_wait();
            return false;
        }
        Sleep(slices < 20 ? 1 : 20);
    }
}

bool identity_of(HANDLE h, FileId& out) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    out.volume = info.dwVolumeSerialNumber;
    out.index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return true;
}

}  // namespace


File File::open_read_shared(const char* path) {
    File f;
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

File File::create_replace(const char* path) {
    File f;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

File File::open_for_replacing(const char* path, bool& created) {
    File f;
    HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    created = h != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

File File::create_new(const char* path, const File*) {
    File f;
    // Others may remove it: a host that quits at once takes its unfinished file away. Shared with
    // no one else, so that remove_if_abandoned() sees it held. Its rights are the folder's.
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

File File::open_read_write(const char* path, bool* in_use) {
    File f;
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in_use) *in_use = h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION;
    f.handle_ = reinterpret_cast<intptr_t>(h);
    return f;
}

bool File::size(uint64_t& out) const {
    LARGE_INTEGER s;
    if (!valid() || !GetFileSizeEx(as_handle(handle_), &s)) return false;
    out = static_cast<uint64_t>(s.QuadPart);
    return true;
}

bool File::read(void* buffer, uint32_t n, uint32_t& got) {
    got = 0;
    if (!valid()) return false;
    // A short read comes only at the end of the file: ReadFile may return less from a pipe or a
    // network file, so read on until n bytes or nothing more comes.
    char* p = static_cast<char*>(buffer);
    while (got < n) {
        DWORD done = 0;
        if (!wait_for_bytes(as_handle(handle_))) return false;
        if (!ReadFile(as_handle(handle_), p + got, n - got, &done, nullptr)) {
            // A pipe whose writer has closed or disconnected it: the end of the input.
            if (GetLastError() == ERROR_BROKEN_PIPE || GetLastError() == ERROR_PIPE_NOT_CONNECTED) break;
            return false;
        }
        if (done == 0) break;
        got += done;
    }
    return true;
}

bool File::write(const void* buffer, uint32_t n) {
    if (!valid()) return false;
    const char* p = static_cast<const char*>(buffer);
    while (n > 0) {
        DWORD done = 0;
        if (!WriteFile(as_handle(handle_), p, n, &done, nullptr) || done == 0) return false;
        p += done;
        n -= done;
    }
    return true;
}

bool File::seek(int64_t distance, SeekFrom from, uint64_t& new_position) {
    LARGE_INTEGER move, now;
    move.QuadPart = distance;
    if (!valid() ||
        !SetFilePointerEx(as_handle(handle_), move, &now, from == SeekFrom::end ? FILE_END : FILE_CURRENT))
        return false;
    new_position = static_cast<uint64_t>(now.QuadPart);
    return true;
}

namespace {

OVERLAPPED at_offset(uint64_t offset) {
    OVERLAPPED o = {};
    o.Offset = static_cast<DWORD>(offset);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

bool File::read_at(uint64_t offset, void* buffer, uint32_t n, uint32_t& got) {
    got = 0;
    if (!valid()) return false;
    char* p = static_cast<char*>(buffer);
    while (got < n) {
        OVERLAPPED o = at_offset(offset + got);
        DWORD done = 0;
        if (!ReadFile(as_handle(handle_), p + got, n - got, &done, &o)) return GetLastError() == ERROR_HANDLE_EOF;
        if (done == 0) break;
        got += done;
    }
    return true;
}

bool File::write_at(uint64_t offset, const void* buffer, uint32_t n) {
    if (!valid()) return false;
    const char* p = static_cast<const char*>(buffer);
    uint32_t written = 0;
    while (written < n) {
        OVERLAPPED o = at_offset(offset + written);
        DWORD done = 0;
        if (!WriteFile(as_handle(handle_), p + written, n - written, &done, &o) || done == 0) return false;
        written += done;
    }
    return true;
}

bool File::try_lock() {
    // A byte far past any file's end: the lock keeps other lockers out and no reader or writer.
    OVERLAPPED o = at_offset(0x7FFFFFFFFFFFFFFEull);
    return valid() && LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &o);
}

bool File::sync() { return valid() && FlushFileBuffers(as_handle(handle_)); }

bool File::sync_data() { return sync(); }

bool File::is_regular() const { return valid() && GetFileType(as_handle(handle_)) == FILE_TYPE_DISK; }

bool File::identity(FileId& out) const { return valid() && identity_of(as_handle(handle_), out); }

bool File::discard_contents() {
    if (!valid()) return false;
    if (GetFileType(as_handle(handle_)) != FILE_TYPE_DISK) return true;  // nothing kept to discard
    LARGE_INTEGER start, size;
    start.QuadPart = 0;
    if (!SetFilePointerEx(as_handle(handle_), start, nullptr, FILE_BEGIN)) return false;
    // An empty file is not cut again: under Wine on ext4 a truncation to 0 makes the close write
    // the whole new contents back at once.
    if (GetFileSizeEx(as_handle(handle_), &size) && size.QuadPart == 0) return true;
    return SetEndOfFile(as_handle(handle_));
}

void File::close() {
    if (valid()) CloseHandle(as_handle(handle_));
    handle_ = invalid;
}

namespace {

bool is_slash(char c) { return c == '\\' || c == '/'; }

// A path in the named pipe namespace: \\.\pipe\name or \\?\pipe\name, either slash, any case.
bool names_a_pipe(const char* path) {
    if (!is_slash(path[0]) || !is_slash(path[1]) || (path[2] != '.' && path[2] != '?') || !is_slash(path[3]))
        return false;
    const char* word = "pipe";
    for (int i = 0; i < 4; ++i)
        if (path[4 + i] != word[i] && path[4 + i] != word[i] - 'a' + 'A') return false;
    return is_slash(path[8]);
}

}  // namespace

bool file_identity(const char* path, FileId& out) {
    // Opening a pipe would take the connection meant for the job's reading, and a pipe is never
    // the job's other file.
    if (names_a_pipe(path)) return false;
    // No access rights asked and every sharing mode allowed: works on a file another handle holds.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = identity_of(h, out);
    CloseHandle(h);
    return ok;
}

bool sync_folder(const char* folder) {
    // A folder's entries reach the disk when a handle to the folder itself, opened for writing
    // (FILE_FLAG_BACKUP_SEMANTICS opens a folder), is flushed; Wine fsyncs the folder then. Where
    // the volume does not support it (FAT, a network share) or the folder cannot be opened for
    // writing, the name's creation or removal stands as the file system keeps it: NTFS journals
    // its entries itself, and nothing more can be asked for.
    HANDLE h = CreateFileA(folder, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
    }
    bool ok = FlushFileBuffers(h) != 0;
    if (!ok) {
        const DWORD e = GetLastError();
        ok = e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED || e == ERROR_INVALID_PARAMETER ||
             e == ERROR_ACCESS_DENIED;
    }
    CloseHandle(h);
    return ok;
}

bool folder_writable(const char* folder) {
    const DWORD a = GetFileAttributesA(folder);
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool is_regular_file(const char* path) {
    if (names_a_pipe(path)) return false;
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info;
    const bool regular = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                         !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    return regular;
}

bool remove_file(const char* path) { return DeleteFileA(path) != 0; }

bool remove_if_abandoned(const char* path) {
    // Shared with no one: refused while any handle, a writer's above all, holds the file.
    HANDLE h = CreateFileA(path, DELETE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::vector<std::string> names_in_folder(const std::string& folder, const std::string& prefix) {
    std::vector<std::string> names;
    const std::string pattern = folder + prefix + "*";
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    // A pattern matches short 8.3 names as well: only long names that begin with the prefix count.
    do
        if (std::string_view(found.cFileName).starts_with(prefix)) names.emplace_back(found.cFileName);
    while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
}

bool replace_file(const char* from, const char* to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
}

std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[512];
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text, nullptr);
    // The system ends its sentence with a full stop and a line break.
    while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ' || text[n - 1] == '.')) --n;
    if (n == 0) return "system error " + std::to_string(code);
    return std::string(text, n);
}

std::string followed_link(const char* path) { return path; }

uint32_t process_id() { return GetCurrentProcessId(); }

}  // namespace platform
