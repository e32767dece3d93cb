// RIFF 'AVI ' header list:
//   RIFF ('AVI '
//     LIST ('hdrl'
//       avih (main header)
//       LIST ('strl' strh (fccType, ...) strf ...)   one per stream, in stream order
//     ...)
//     LIST ('movi' ...) ...)
// Every chunk is a four-character id, a 32-bit little-endian size and the body, padded to an even
// length. No size is trusted: each chunk must lie inside its parent and inside the file.
#include "platform/avifile/avi_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <utility>

#include "platform/com/unknown.h"

#include "platform/avifile/streams.h"

namespace avifile {
namespace {

constexpr DWORD id_RIFF = make_fourcc('R', 'I', 'F', 'F');
constexpr DWORD id_LIST = make_fourcc('L', 'I', 'S', 'T');
constexpr DWORD form_AVI = make_fourcc('A', 'V', 'I', ' ');
constexpr DWORD list_hdrl = make_fourcc('h', 'd', 'r', 'l');
constexpr DWORD list_strl = make_fourcc('s', 't', 'r', 'l');
constexpr DWORD id_avih = make_fourcc('a', 'v', 'i', 'h');
constexpr DWORD id_strh = make_fourcc('s', 't', 'r', 'h');

struct Chunk {
    DWORD id = 0;
    uint64_t body = 0;  // offset of the body
    uint64_t size = 0;  // body size as written
    uint64_t end() const { return body + size; }
    uint64_t next() const { return end() + (size & 1); }
};

class Reader {
public:
    Reader(int fd, uint64_t file_size) : fd_(fd), file_size_(file_size) {}

    // Reads a 32-bit little-endian word at offset; false on a read error or short read.
    bool word(uint64_t offset, DWORD& value, HRESULT& failure) const {
        std::array<uint8_t, 4> b{};
        ssize_t n = ::pread(fd_, b.data(), b.size(), static_cast<off_t>(offset));
        if (n != static_cast<ssize_t>(b.size())) {
            failure = n < 0 ? AVIERR_FILEREAD : AVIERR_BADFORMAT;
            return false;
        }
        value = static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 | static_cast<DWORD>(b[2]) << 16 |
                static_cast<DWORD>(b[3]) << 24;
        return true;
    }

    // The chunk header at offset, inside [offset, limit); false when no whole header fits.
    bool chunk(uint64_t offset, uint64_t limit, Chunk& c, HRESULT& failure) const {
        if (offset + 8 > limit) return false;
        DWORD size = 0;
        if (!word(offset, c.id, failure) || !word(offset + 4, size, failure)) return false;
        c.body = offset + 8;
        c.size = size;
        return true;
    }

    uint64_t file_size() const { return file_size_; }

private:
    int fd_;
    uint64_t file_size_;
};

// The fccType of the stream header of one 'strl' list whose body is [begin, end).
HRESULT read_stream_list(const Reader& reader, uint64_t begin, uint64_t end, DWORD& type) {
    HRESULT failure = AVIERR_OK;
    Chunk c;
    for (uint64_t at = begin; reader.chunk(at, end, c, failure); at = c.next()) {
        if (c.end() > end) return AVIERR_BADFORMAT;
        if (c.id == id_strh) {
            if (c.size < 4) return AVIERR_BADFORMAT;
            return reader.word(c.body, type, failure) ? AVIERR_OK : failure;
        }
    }
    return failure != AVIERR_OK ? failure : AVIERR_BADFORMAT;  // a stream list without its header
}

HRESULT read_header_list(const Reader& reader, uint64_t begin, uint64_t end, std::vector<DWORD>& types) {
    HRESULT failure = AVIERR_OK;
    bool main_header = false;
    Chunk c;
    for (uint64_t at = begin; reader.chunk(at, end, c, failure); at = c.next()) {
        if (c.end() > end) return AVIERR_BADFORMAT;
        if (c.id == id_avih) main_header = true;
        if (c.id != id_LIST || c.size < 4) continue;
        DWORD list_type = 0;
        if (!reader.word(c.body, list_type, failure)) return failure;
        if (list_type != list_strl) continue;
        DWORD type = 0;
        if (HRESULT r = read_stream_list(reader, c.body + 4, c.end(), type); r != AVIERR_OK) return r;
        types.push_back(type);
    }
    if (failure != AVIERR_OK) return failure;
    return main_header ? AVIERR_OK : AVIERR_BADFORMAT;
}

class AviFile final : public platform::com::RefCounted<AviFile, IAVIFile> {
public:
    explicit AviFile(std::vector<DWORD> types) : types_(std::move(types)) {}

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAVIFile) {
            *object = static_cast<IAVIFile*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT GetStream(IAVIStream** stream, DWORD fcc_type, LONG lparam) override {
        return get_stream(types_, stream, fcc_type, lparam);
    }

private:
    friend RefCounted;
    ~AviFile() = default;
    std::vector<DWORD> types_;
};

}  // namespace

HRESULT read_avi_stream_types(int fd, std::vector<DWORD>& types) {
    types.clear();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return AVIERR_FILEREAD;
    Reader reader(fd, static_cast<uint64_t>(info.st_size));

    HRESULT failure = AVIERR_OK;
    Chunk riff;
    DWORD form = 0;
    if (!reader.chunk(0, reader.file_size(), riff, failure))
        return failure != AVIERR_OK ? failure : AVIERR_BADFORMAT;
    if (riff.id != id_RIFF || riff.size < 4) return AVIERR_BADFORMAT;
    if (!reader.word(riff.body, form, failure)) return failure;
    if (form != form_AVI) return AVIERR_BADFORMAT;

    // A file cut short keeps whatever header list it still holds whole.
    uint64_t end = std::min(riff.end(), reader.file_size());
    Chunk c;
    for (uint64_t at = riff.body + 4; reader.chunk(at, end, c, failure); at = c.next()) {
        if (c.id != id_LIST || c.size < 4) continue;
        DWORD list_type = 0;
        if (!reader.word(c.body, list_type, failure)) return failure;
        if (list_type != list_hdrl) continue;
        if (c.end() > end) return AVIERR_BADFORMAT;
        return read_header_list(reader, c.body + 4, c.end(), types);
    }
    return failure != AVIERR_OK ? failure : AVIERR_BADFORMAT;
}

HRESULT open_avi(const char* path, UINT, PAVIFILE* file) {
    *file = nullptr;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return AVIERR_FILEOPEN;
    std::vector<DWORD> types;
    HRESULT result = read_avi_stream_types(fd, types);
    ::close(fd);
    if (result != AVIERR_OK) return result;
    auto* opened = new (std::nothrow) AviFile(std::move(types));
    if (!opened) return AVIERR_MEMORY;
    *file = opened;
    return AVIERR_OK;
}

}  // namespace avifile
