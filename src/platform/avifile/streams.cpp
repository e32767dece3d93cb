/*
 * Picks a stream out of a file's type list and hands out a new object that answers for IUnknown
 * and IAVIStream and keeps no link to the file or to its own type.
 */
#include "platform/avifile/streams.h"

#include <atomic>
#include <new>

#include "platform/com/unknown.h"

namespace avifile {
namespace {

class TypedStream final : public platform::com::RefCounted<TypedStream, IAVIStream> {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAVIStream) {
            *object = static_cast<IAVIStream*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }

private:
    friend RefCounted;
    ~TypedStream() = default;
};

}  // namespace

HRESULT get_stream(std::span<const DWORD> types, PAVISTREAM* stream, DWORD fcc_type, LONG lparam) {
    if (!stream) return AVIERR_BADPARAM;
    *stream = nullptr;
    if (lparam < 0) return AVIERR_NODATA;
    LONG seen = 0;
    for (DWORD type : types) {
        if (fcc_type != 0 && type != fcc_type) continue;
        // Counts matches, not list positions: with the types video, audio and fcc_type audio,
        // lparam 0 passes over the video uncounted and takes the entry at index 1.
        if (seen++ != lparam) continue;
        auto* found = new (std::nothrow) TypedStream();
        if (!found) return AVIERR_MEMORY;
        *stream = found;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

}  // namespace avifile
