/*
 * Stands in for the ".avs" handler and logs what the code under test does with it. Opening a path
 * parses its directives into a script, which the new file object keeps and consults when asked for
 * streams, clip information or an error. Calls are noted in a shared log together with the
 * library's init and exit counts, and a live count tracks objects not yet destroyed. Registration
 * puts the handler in place and restores the previous one afterwards.
 */
#include "test_script_handler.h"

#include <fstream>
#include <mutex>

#include "platform/avifile.h"
#include "platform/avifile/handlers.h"

namespace test_script {
namespace {

std::mutex log_mutex;
std::vector<Call> log;
int live = 0;

// The library counts are read at the moment of the call, which lets a test prove that it fell
// between AVIFileInit and AVIFileExit.
void note(std::string what) {
    std::lock_guard<std::mutex> lock(log_mutex);
    avifile::LibraryCalls library = avifile::library_calls();
    log.push_back({std::move(what), library.inits, library.exits});
}

// The first character sits in the lowest byte, so streamtypeVIDEO reads as "vids".
std::string fourcc_text(DWORD code) {
    std::string text;
    for (int i = 0; i < 4; ++i) text += static_cast<char>((code >> (8 * i)) & 0xFF);
    return text;
}

struct Script {
    // The last two start true because their directives switch them off; an empty script is
    // therefore a clip with no streams and no error.
    bool video = false, audio = false, failed = false, error_text = true, clip_info = true;
    std::string error;
};

// Reads to the end whatever it meets, so an error line does not cancel the streams named before
// it. Unknown lines are ignored.
Script parse(const char* path) {
    Script s;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "video") s.video = true;
        if (line == "audio") s.audio = true;
        if (line == "no-clip-info") s.clip_info = false;
        if (line == "error-without-text") s.failed = true, s.error_text = false;
        // The prefix is 6 characters long, so "error bad clip" leaves "bad clip". The space in it
        // keeps "error-without-text" from matching.
        if (line.rfind("error ", 0) == 0) s.failed = true, s.error = line.substr(6);
    }
    return s;
}

class Stream final : public IAVIStream {
public:
    explicit Stream(DWORD type) : type_(type) { ++live; }
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // Noted first, since type_ is gone once the object deletes itself.
        note("stream(" + fourcc_text(type_) + ").Release");
        ULONG left = --references_;
        if (left == 0) {
            --live;
            delete this;
        }
        return left;
    }

private:
    ~Stream() = default;
    DWORD type_;
    ULONG references_ = 1;
};

// One object, two interfaces; each interface's Release is logged under its own name.
class File;

// Has no reference count of its own: it is a member of File and forwards to it, so a held clip
// information pointer keeps the whole file alive.
struct ClipInfo final : IAvisynthClipInfo {
    File* owner;
    HRESULT QueryInterface(REFIID riid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    int GetError(const char** error) override;
};

class File final : public IAVIFile {
public:
    explicit File(Script script) : script_(std::move(script)) {
        clip_info_.owner = this;
        ++live;
    }
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IAvisynthClipInfo) {
            note("file.QueryInterface(clip info)");
            if (!script_.clip_info) {
                *object = nullptr;
                return E_NOINTERFACE;
            }
            *object = static_cast<IAvisynthClipInfo*>(&clip_info_);
        } else if (riid == IID_IUnknown || riid == IID_IAVIFile) {
            note("file.QueryInterface(file)");
            *object = static_cast<IAVIFile*>(this);
        } else {
            note("file.QueryInterface(other)");
            *object = nullptr;
            return E_NOINTERFACE;
        }
        // The new pointer is a reference of its own. After open the count is 1, and the clip
        // information query makes it 2; clip_info.Release brings it back to 1 and file.Release to
        // 0, which deletes the file.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        note("file.Release");
        return release();
    }
    // Drops a reference without logging, so that both interfaces can share it and each log only
    // its own name.
    ULONG release() {
        ULONG left = --references_;
        if (left == 0) {
            --live;
            delete this;
        }
        return left;
    }
    HRESULT GetStream(IAVIStream** stream, DWORD fcc_type, LONG lparam) override {
        note("file.GetStream(" + fourcc_text(fcc_type) + ")");
        *stream = nullptr;
        // Only index 0 can exist, as a script has at most one stream of each type.
        bool present = lparam == 0 && ((fcc_type == streamtypeVIDEO && script_.video) ||
                                       (fcc_type == streamtypeAUDIO && script_.audio));
        if (!present) return AVIERR_NODATA;
        *stream = new Stream(fcc_type);
        return AVIERR_OK;
    }
    int get_error(const char** error) {
        note("clip_info.GetError");
        if (!script_.failed) return 0;
        // The text belongs to this file and is valid only until its last release. Without a text
        // the caller's pointer is left as it was.
        if (script_.error_text) *error = script_.error.c_str();
        return 1;
    }

private:
    ~File() = default;
    Script script_;
    ClipInfo clip_info_;
    ULONG references_ = 1;
};

HRESULT ClipInfo::QueryInterface(REFIID riid, void** object) { return owner->QueryInterface(riid, object); }
ULONG ClipInfo::AddRef() { return owner->AddRef(); }
ULONG ClipInfo::Release() {
    note("clip_info.Release");
    // Calling Release() here would add a "file.Release" entry that the caller never made.
    return owner->release();
}
int ClipInfo::GetError(const char** error) { return owner->get_error(error); }

HRESULT open(const char* path, UINT, PAVIFILE* file) {
    note("open");
    *file = new File(parse(path));
    return AVIERR_OK;
}

}  // namespace

// register_extension gives back the handler it replaces, which is kept for the destructor.
Registration::Registration() : before_(avifile::register_extension(".avs", open)) {}
Registration::~Registration() { avifile::register_extension(".avs", before_); }

std::vector<Call> calls() {
    // The log is copied under the lock, so the caller's list does not change with later calls.
    std::lock_guard<std::mutex> lock(log_mutex);
    return log;
}

std::vector<std::string> call_names() {
    std::vector<std::string> names;
    for (const Call& c : calls()) names.push_back(c.what);
    return names;
}

void clear_calls() {
    std::lock_guard<std::mutex> lock(log_mutex);
    log.clear();
}

int live_objects() { return live; }

}  // namespace test_script
