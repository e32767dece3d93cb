#include "platform/avifile/script_handler.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/avifile.h"
#include "platform/com/unknown.h"
#include "platform/avifile/streams.h"

namespace avifile {
namespace {

// The C interface of AviSynth+, as far as the script check needs it (cdecl on this system).
struct AVS_ScriptEnvironment;
struct AVS_Clip;

struct AVS_Value {
    short type;  // 'c' clip, 'e' error (string holds the message), 's' string, 'v' void, ...
    short array_size;
    union {
        void* clip;
        char boolean;
        int integer;
        float floating_pt;
        const char* string;
        const AVS_Value* array;
        int64_t longlong;
        double double_pt;
    } d;
};

struct AVS_VideoInfo {
    int width, height;  // width 0: no video
    unsigned fps_numerator, fps_denominator;
    int num_frames;
    int pixel_type;
    int audio_samples_per_second;  // 0: no audio
    int sample_type;
    int64_t num_audio_samples;
    int nchannels;
    int image_type;
};

// The oldest interface version that has everything used here.
constexpr int interface_version = 6;

struct CInterface {
    AVS_ScriptEnvironment* (*create_script_environment)(int version);
    void (*delete_script_environment)(AVS_ScriptEnvironment*);
    const char* (*get_error)(AVS_ScriptEnvironment*);
    AVS_Value (*invoke)(AVS_ScriptEnvironment*, const char* name, AVS_Value args, const char** arg_names);
    AVS_Clip* (*take_clip)(AVS_Value, AVS_ScriptEnvironment*);
    const AVS_VideoInfo* (*get_video_info)(AVS_Clip*);
    void (*release_clip)(AVS_Clip*);
    void (*release_value)(AVS_Value);
};

template <typename Fn>
bool resolve(void* library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(::dlsym(library, name));
    return fn != nullptr;
}

// Loaded on first use and kept: the library may leave threads and exit handlers behind, so it is
// never unloaded. Looked for again on each call until found.
const CInterface* c_interface() {
    static std::mutex mutex;
    static CInterface api{};
    static bool loaded = false;
    std::lock_guard<std::mutex> lock(mutex);
    if (loaded) return &api;
    void* library = ::dlopen("libavisynth.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    CInterface found{};
    if (resolve(library, "avs_create_script_environment", found.create_script_environment) &&
        resolve(library, "avs_delete_script_environment", found.delete_script_environment) &&
        resolve(library, "avs_get_error", found.get_error) && resolve(library, "avs_invoke", found.invoke) &&
        resolve(library, "avs_take_clip", found.take_clip) && resolve(library, "avs_get_video_info", found.get_video_info) &&
        resolve(library, "avs_release_clip", found.release_clip) &&
        resolve(library, "avs_release_value", found.release_value)) {
        api = found;
        loaded = true;
        return &api;
    }
    ::dlclose(library);
    return nullptr;
}

// What a loaded script leaves behind: its error text, or which streams its clip has.
struct ScriptResult {
    std::string error;
    bool failed = false;
    bool has_video = false;
    bool has_audio = false;
};

ScriptResult run_script(const CInterface& api, AVS_ScriptEnvironment* env, const char* path) {
    ScriptResult result;
    // An environment that failed to start says why before anything is invoked.
    if (const char* error = api.get_error(env); error && *error) {
        result.failed = true;
        result.error = error;
        return result;
    }
    AVS_Value argument{};
    argument.type = 's';
    argument.d.string = path;
    AVS_Value value = api.invoke(env, "Import", argument, nullptr);
    if (value.type == 'e') {
        result.failed = true;
        result.error = value.d.string ? value.d.string : "";
    } else if (value.type == 'c') {
        if (AVS_Clip* clip = api.take_clip(value, env)) {
            if (const AVS_VideoInfo* info = api.get_video_info(clip)) {
                result.has_video = info->width != 0;
                result.has_audio = info->audio_samples_per_second != 0;
            }
            api.release_clip(clip);
        }
    } else {
        result.failed = true;
        result.error = "The script did not return a clip";
    }
    api.release_value(value);
    return result;
}

// An opened script: the file, and the clip information it answers for.
class ScriptFile final : public platform::com::RefCounted<ScriptFile, IAVIFile, IAvisynthClipInfo> {
public:
    explicit ScriptFile(ScriptResult result) : result_(std::move(result)) {
        if (result_.has_video) types_.push_back(streamtypeVIDEO);
        if (result_.has_audio) types_.push_back(streamtypeAUDIO);
    }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IAVIFile)
            *object = static_cast<IAVIFile*>(this);
        else if (riid == IID_IAvisynthClipInfo)
            *object = static_cast<IAvisynthClipInfo*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT GetStream(IAVIStream** stream, DWORD fcc_type, LONG lparam) override {
        return get_stream(types_, stream, fcc_type, lparam);
    }
    int GetError(const char** error) override {
        if (!result_.failed) return 0;
        if (error) *error = result_.error.c_str();
        return 1;
    }

private:
    friend RefCounted;
    ~ScriptFile() = default;
    ScriptResult result_;
    std::vector<DWORD> types_;
};

}  // namespace

HRESULT open_script(const char* path, UINT, PAVIFILE* file) {
    *file = nullptr;
    const CInterface* api = c_interface();
    if (!api) return REGDB_E_CLASSNOTREG;
    AVS_ScriptEnvironment* env = api->create_script_environment(interface_version);
    if (!env) return AVIERR_INTERNAL;
    ScriptResult result = run_script(*api, env, path);
    api->delete_script_environment(env);
    auto* opened = new (std::nothrow) ScriptFile(std::move(result));
    if (!opened) return AVIERR_MEMORY;
    *file = static_cast<IAVIFile*>(opened);
    return AVIERR_OK;
}

}  // namespace avifile
