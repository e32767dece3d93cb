#include "avi_check.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/avifile/avi_reader.h"
#include "platform/avifile/streams.h"

namespace avicheck {
namespace {

// A file descriptor that closes itself.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

bool write_all(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Stream types the bytes can give, with how often: the first word of the body of any "strh"
// chunk of at least 4 bytes, wherever it lies.
std::map<uint32_t, size_t> possible_types(std::span<const uint8_t> b) {
    std::map<uint32_t, size_t> found;
    for (size_t i = 0; i + 12 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, "strh", 4) == 0 && le32(b.data() + i + 4) >= 4) ++found[le32(b.data() + i + 8)];
    return found;
}

// GetStream for one type (0: any) gives one stream per listed stream of that type: a stream for
// each of the first indices and the last, none past the last or for a negative index. (Each call
// runs through the list, so not every index is asked for.)
template <typename GetStream>
std::string check_streams(GetStream get, const std::vector<DWORD>& types, DWORD type) {
    LONG expected = 0;
    for (DWORD t : types) expected += type == 0 || t == type;
    std::vector<LONG> present;
    for (LONG i = 0; i < expected && i < 16; ++i) present.push_back(i);
    if (expected > 16) present.push_back(expected - 1);
    for (LONG i : present) {
        PAVISTREAM stream = nullptr;
        if (get(&stream, type, i) != AVIERR_OK || !stream) return "GetStream gave no stream for a listed one";
        void* same = nullptr;
        const bool own = stream->QueryInterface(IID_IAVIStream, &same) == S_OK && same == stream;
        if (same) stream->Release();
        if (!own) return "a stream does not give its own interface";
        if (stream->Release() != 0) return "a stream outlived its release";
    }
    for (LONG i : {LONG{-1}, expected}) {
        PAVISTREAM none = nullptr;
        if (get(&none, type, i) != AVIERR_NODATA || none) return "GetStream gave a stream that is not listed";
    }
    return "";
}

}  // namespace

std::string read_and_judge(std::span<const uint8_t> bytes, bool by_name) {
    Descriptor file;
    file.fd = ::memfd_create("avi", MFD_CLOEXEC);
    if (file.fd < 0 || !write_all(file.fd, bytes)) return "";  // no file to read: nothing to judge

    std::vector<DWORD> types;
    const HRESULT result = avifile::read_avi_stream_types(file.fd, types);
    if (result == AVIERR_FILEREAD) return "a file in memory was reported unreadable";
    if (result != AVIERR_OK && result != AVIERR_BADFORMAT) return "an unexpected result";
    if (result != AVIERR_OK) return "";  // the types found before the damage are not used

    // Every stream comes from a stream header in the bytes: the RIFF header and form, the header
    // list, a main header, a stream list and its header with the type take 56 bytes at least.
    if (!types.empty() && bytes.size() < 56) return "streams found in too few bytes";
    std::map<uint32_t, size_t> listed;
    for (DWORD type : types) ++listed[type];
    const std::map<uint32_t, size_t> possible = possible_types(bytes);
    for (const auto& [type, n] : listed) {
        const auto it = possible.find(type);
        if (it == possible.end() || it->second < n) return "a stream type found in no stream header";
    }

    // The streams found are the ones GetStream gives, by any type and by a few of their types
    // (each pass runs through all of them).
    auto by_list = [&](PAVISTREAM* stream, DWORD type, LONG i) { return avifile::get_stream(types, stream, type, i); };
    std::string problem = check_streams(by_list, types, 0);
    size_t passes = 0;
    for (DWORD type : std::set<DWORD>(types.begin(), types.end()))
        if (problem.empty() && ++passes <= 8) problem = check_streams(by_list, types, type);
    if (!problem.empty() || !by_name) return problem;

    // The same file opened by its name, as the script check opens it: the file object gives the
    // same streams and releases itself.
    const std::string path = "/proc/self/fd/" + std::to_string(file.fd);
    PAVIFILE opened = nullptr;
    if (avifile::open_avi(path.c_str(), OF_READ, &opened) != AVIERR_OK || !opened)
        return "the file read by its descriptor did not open by its name";
    auto by_file = [&](PAVISTREAM* stream, DWORD type, LONG i) { return opened->GetStream(stream, type, i); };
    problem = check_streams(by_file, types, 0);
    void* same = nullptr;
    if (problem.empty() && (opened->QueryInterface(IID_IAVIFile, &same) != S_OK || same != opened))
        problem = "the file object does not give its own interface";
    if (same) opened->Release();
    if (opened->Release() != 0 && problem.empty()) problem = "the file object outlived its release";
    return problem;
}

}  // namespace avicheck
