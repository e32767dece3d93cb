// An in-process AVIFile handler for ".avs" files, registered in the Wine prefix by the tests in
// place of AviSynth's. AVIFile creates it through DllGetClassObject and loads the script through
// IPersistFile::Load with the wide path. A script is a text file, one directive per line:
//   video / audio      the clip has a video / an audio stream
//   error TEXT         the script fails to load with TEXT as its message
// Every call on its objects is logged; the test reads the log through handler_calls().
#include <windows.h>
// IID_IAVIFile is defined here, not taken from the import library.
#include <initguid.h>

#include <string>

#include "platform/avifile.h"

namespace {

// {6F1D2C0A-8B47-4E59-9A3C-2E5B7D10C4F1}
const CLSID clsid_test_handler = {0x6F1D2C0A, 0x8B47, 0x4E59, {0x9A, 0x3C, 0x2E, 0x5B, 0x7D, 0x10, 0xC4, 0xF1}};

// One log serves the whole module, so entries from the factory, the files and their streams stand
// in one sequence, in the order of the calls. It grows until handler_clear empties it.
std::string log_text;
// Counts File and Stream objects only. Persist and ClipInfo are members of a File and the factory
// is static, so none of them adds to it.
LONG live = 0;

void note(const std::string& what) { log_text += what + "\n"; }

// Takes the lowest byte first, because a FOURCC keeps its first character there: streamtypeVIDEO
// is 0x73646976, so 0x76 gives "v" and the whole reads "vids".
std::string fourcc_text(DWORD code) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char>((code >> (8 * i)) & 0xFF);
    return text;
}

// A stream that carries nothing but its type and its lifetime. It holds no pointer to the File
// that made it, so either may be released first.
class Stream final : public IAVIStream {
public:
    explicit Stream(DWORD type) : type_(type) { ++live; }
    STDMETHODIMP QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // Noted on every call, not just the last, and before the count drops, since type_ is gone
        // once the object deletes itself.
        note("stream(" + fourcc_text(type_) + ").Release");
        ULONG left = --references_;
        if (left == 0) {
            --live;
            delete this;
        }
        return left;
    }
    STDMETHODIMP Create(LPARAM, LPARAM) override { return E_NOTIMPL; }
    STDMETHODIMP Info(AVISTREAMINFOW*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP_(LONG) FindSample(LONG, LONG) override { return -1; }
    STDMETHODIMP ReadFormat(LONG, LPVOID, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP SetFormat(LONG, LPVOID, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP Read(LONG, LONG, LPVOID, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Write(LONG, LONG, LPVOID, LONG, DWORD, LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP Delete(LONG, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP ReadData(DWORD, LPVOID, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP WriteData(DWORD, LPVOID, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP SetInfo(AVISTREAMINFOW*, LONG) override { return E_NOTIMPL; }

private:
    // Private, so a Stream can live only on the heap and ends only through Release.
    ~Stream() = default;
    DWORD type_;
    ULONG references_ = 1;
};

class File;

// The file's other interfaces, each with its own logged Release.
struct Persist final : IPersistFile {
    // Not counted as a reference: this object is a member of the File, and a counted pointer back
    // to it would keep the File alive for good.
    File* owner;
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetClassID(CLSID* clsid) override {
        *clsid = clsid_test_handler;
        return S_OK;
    }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(LPCOLESTR path, DWORD mode) override;
    STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
    STDMETHODIMP GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
};

struct ClipInfo final : IAvisynthClipInfo {
    File* owner;
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    int STDMETHODCALLTYPE GetError(const char** error) override;
};

// One COM object with three interfaces and a single reference count. Persist and ClipInfo are
// separate members, so that a call on either can be told apart in the log, but they forward the
// work here. Load sets the flags that GetStream and GetError later answer from; before it, the
// clip has no streams and no error.
class File final : public IAVIFile {
public:
    File() {
        persist_.owner = this;
        clip_info_.owner = this;
        ++live;
    }
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        // Queries made through persist_ or clip_info_ arrive here too, so IUnknown gives the same
        // pointer whichever interface is asked, as COM identity requires.
        if (riid == IID_IUnknown || riid == IID_IAVIFile) {
            *object = static_cast<IAVIFile*>(this);
        } else if (riid == IID_IPersistFile) {
            *object = static_cast<IPersistFile*>(&persist_);
        } else if (riid == IID_IAvisynthClipInfo) {
            note("file.QueryInterface(clip info)");
            *object = static_cast<IAvisynthClipInfo*>(&clip_info_);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // Whichever interface was handed out, the reference is counted on the File, which owns
        // them all.
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        note("file.Release");
        return release();
    }
    // Drops a reference without logging. Release, the other interfaces and the factory share it,
    // so "file.Release" appears only for a call made on the IAVIFile interface itself.
    ULONG release() {
        ULONG left = --references_;
        if (left == 0) {
            --live;
            delete this;
        }
        return left;
    }
    STDMETHODIMP Info(AVIFILEINFOW*, LONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetStream(PAVISTREAM* stream, DWORD fcc_type, LONG lparam) override {
        note("file.GetStream(" + fourcc_text(fcc_type) + ")");
        *stream = nullptr;
        // lparam is the index among streams of that type, and at most one of each exists. With a
        // script that says only "video", index 0 of streamtypeVIDEO succeeds, while index 1, or
        // any audio request, gives AVIERR_NODATA.
        bool present = lparam == 0 && ((fcc_type == streamtypeVIDEO && video_) || (fcc_type == streamtypeAUDIO && audio_));
        if (!present) return AVIERR_NODATA;
        *stream = new Stream(fcc_type);
        return AVIERR_OK;
    }
    STDMETHODIMP CreateStream(PAVISTREAM*, AVISTREAMINFOW*) override { return AVIERR_READONLY; }
    STDMETHODIMP WriteData(DWORD, LPVOID, LONG) override { return AVIERR_READONLY; }
    STDMETHODIMP ReadData(DWORD, LPVOID, LONG*) override { return AVIERR_NODATA; }
    STDMETHODIMP EndRecord() override { return AVIERR_READONLY; }
    STDMETHODIMP DeleteStream(DWORD, LONG) override { return AVIERR_READONLY; }

    // Fails only when the script cannot be opened. A script with an error line still loads with
    // S_OK, and its message is given out by get_error. Lines that match no directive are ignored.
    HRESULT load(LPCOLESTR path) {
        note("load");
        HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return AVIERR_FILEOPEN;
        std::string text;
        char buffer[4096];
        DWORD n = 0;
        while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
        CloseHandle(h);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // A last line without a newline runs to the end of the text; at then becomes size + 1,
            // which ends the loop.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(at, end - at);
            // Scripts with CRLF line ends would otherwise give "video\r", which matches no
            // directive.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == "video") video_ = true;
            if (line == "audio") audio_ = true;
            // rfind from position 0 matches only at the start of the line. "error no clip" stores
            // "no clip", the text after the six characters of the prefix.
            if (line.rfind("error ", 0) == 0) failed_ = true, error_ = line.substr(6);
            at = end + 1;
        }
        return S_OK;
    }
    // Returns 1 with a message or 0 without one, leaving *error untouched for 0. The pointer leads
    // into error_, so it is good only while the File lives.
    int get_error(const char** error) {
        note("clip_info.GetError");
        if (!failed_) return 0;
        *error = error_.c_str();
        return 1;
    }

private:
    ~File() = default;
    Persist persist_;
    ClipInfo clip_info_;
    ULONG references_ = 1;
    bool video_ = false, audio_ = false, failed_ = false;
    std::string error_;
};

STDMETHODIMP Persist::QueryInterface(REFIID riid, void** object) { return owner->QueryInterface(riid, object); }
STDMETHODIMP_(ULONG) Persist::AddRef() { return owner->AddRef(); }
STDMETHODIMP_(ULONG) Persist::Release() { return owner->release(); }
STDMETHODIMP Persist::Load(LPCOLESTR path, DWORD) { return owner->load(path); }

STDMETHODIMP ClipInfo::QueryInterface(REFIID riid, void** object) { return owner->QueryInterface(riid, object); }
STDMETHODIMP_(ULONG) ClipInfo::AddRef() { return owner->AddRef(); }
STDMETHODIMP_(ULONG) ClipInfo::Release() {
    // Logged under its own name, then passed to release() rather than Release(), so that one call
    // does not also leave a "file.Release" entry.
    note("clip_info.Release");
    return owner->release();
}
int STDMETHODCALLTYPE ClipInfo::GetError(const char** error) { return owner->get_error(error); }

// A static object that is never deleted, so its AddRef and Release return fixed numbers and its
// QueryInterface counts nothing.
class Factory final : public IClassFactory {
public:
    STDMETHODIMP QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        note("open");
        File* file = new File;
        HRESULT result = file->QueryInterface(riid, object);
        // Gives up the reference the File was born with. After a successful query the count goes
        // from 2 to 1, the caller's own; after a refused one it goes from 1 to 0 and the File is
        // deleted here.
        file->release();
        return result;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }
} factory;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
    if (!IsEqualGUID(clsid, clsid_test_handler)) {
        *object = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(riid, object);
}

// Stays loaded: the test reads the log after AVIFile has let go of the handler.
__declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// The pointer leads into log_text and may go stale with the next logged call or handler_clear, so
// the text has to be copied before either.
__declspec(dllexport) const char* handler_calls() { return log_text.c_str(); }
// Empties the log alone; the count of live objects carries on.
__declspec(dllexport) void handler_clear() { log_text.clear(); }
// Zero means that every File and Stream created so far has been fully released.
__declspec(dllexport) LONG handler_live_objects() { return live; }

}
