// The AVIFile entry points: a registry of file handlers and the calls that go through them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <string>

#include "platform/avifile/avi_reader.h"
#include "platform/avifile/handlers.h"
#include "platform/avifile/script_handler.h"

namespace avifile {
namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, OpenFile> extensions;
    std::map<DWORD, OpenFile> riff_types;
    LibraryCalls calls;

    Registry() {
        extensions[".avi"] = open_avi;
        extensions[".avs"] = open_script;
        riff_types[make_fourcc('A', 'V', 'I', ' ')] = open_avi;
    }
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The extension of the last path component, dot included; empty when it has none.
std::string extension_of(std::string_view path) {
    size_t name = path.find_last_of('/');
    name = name == std::string_view::npos ? 0 : name + 1;
    size_t dot = path.find_last_of('.');
    if (dot == std::string_view::npos || dot < name) return {};
    return lower(path.substr(dot));
}

// The handler registered under key, or null; the caller holds the registry's lock.
template <typename Key>
OpenFile entry(const std::map<Key, OpenFile>& map, const Key& key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : it->second;
}

// Registers open under key (a null handler removes the entry) and returns the handler registered
// before; the caller holds the registry's lock.
template <typename Key>
OpenFile replace_entry(std::map<Key, OpenFile>& map, const Key& key, OpenFile open) {
    OpenFile before = entry(map, key);
    if (open)
        map[key] = open;
    else
        map.erase(key);
    return before;
}

OpenFile find_extension(const std::string& extension) {
    if (extension.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(registry().mutex);
    return entry(registry().extensions, extension);
}

OpenFile find_riff_type(DWORD form_type) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return entry(registry().riff_types, form_type);
}

DWORD little_endian(const uint8_t* p) {
    return static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 | static_cast<DWORD>(p[2]) << 16 |
           static_cast<DWORD>(p[3]) << 24;
}

// Whether path names a regular file that this process may read; the form type of its first chunk
// when the file starts with a RIFF header, else 0.
bool probe_file(const char* path, DWORD& form_type) {
    form_type = 0;
    // Not waiting: a named pipe would hold the opening until a program writes to it.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    std::array<uint8_t, 12> head{};
    if (regular && ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
        little_endian(head.data()) == make_fourcc('R', 'I', 'F', 'F'))
        form_type = little_endian(head.data() + 8);
    ::close(fd);
    return regular;
}

}  // namespace

OpenFile register_extension(std::string_view extension, OpenFile open) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return replace_entry(registry().extensions, lower(extension), open);
}

OpenFile register_riff_type(DWORD form_type, OpenFile open) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return replace_entry(registry().riff_types, form_type, open);
}

LibraryCalls library_calls() {
    std::lock_guard<std::mutex> lock(registry().mutex);
    return registry().calls;
}

}  // namespace avifile

void AVIFileInit() {
    std::lock_guard<std::mutex> lock(avifile::registry().mutex);
    ++avifile::registry().calls.inits;
}

void AVIFileExit() {
    std::lock_guard<std::mutex> lock(avifile::registry().mutex);
    ++avifile::registry().calls.exits;
}

HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, LPCLSID handler) {
    if (!file) return AVIERR_BADPARAM;
    *file = nullptr;
    if (!path) return AVIERR_BADPARAM;
    // Only reading is offered, and only through the handler the file's type selects.
    if ((mode & (OF_WRITE | OF_READWRITE | OF_CREATE)) != 0 || handler) return AVIERR_UNSUPPORTED;

    DWORD form_type = 0;
    if (!avifile::probe_file(path, form_type)) return AVIERR_FILEOPEN;

    if (avifile::OpenFile open = avifile::find_extension(avifile::extension_of(path))) {
        HRESULT result = open(path, mode, file);
        if (result != REGDB_E_CLASSNOTREG) return result;
        *file = nullptr;
    }
    if (form_type != 0)
        if (avifile::OpenFile open = avifile::find_riff_type(form_type)) {
            HRESULT result = open(path, mode, file);
            if (result != REGDB_E_CLASSNOTREG) return result;
            *file = nullptr;
        }
    return AVIERR_FILEREAD;  // no handler knows this kind of file
}

HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fcc_type, LONG lparam) {
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (!file) return AVIERR_BADPARAM;
    return file->GetStream(stream, fcc_type, lparam);
}

ULONG AVIFileRelease(PAVIFILE file) { return file ? file->Release() : 0; }

ULONG AVIStreamRelease(PAVISTREAM stream) { return stream ? stream->Release() : 0; }
