// A stand-in for libavisynth.so with the C entry points the ".avs" handler uses. Its "Import"
// reads a script of directives, one a line:
//   video / audio      the clip has a video / an audio stream
//   error TEXT         Import fails with TEXT as its message
//   not-a-clip         Import returns a number instead of a clip
// It counts what is created and released so that the tests can see the handler balance them.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace {

struct Value {
    short type;
    short array_size;
    union {
        void* clip;
        char boolean;
        int integer;
        float floating_pt;
        const char* string;
        const Value* array;
        int64_t longlong;
        double double_pt;
    } d;
};

struct VideoInfo {
    int width, height;
    unsigned fps_numerator, fps_denominator;
    int num_frames;
    int pixel_type;
    int audio_samples_per_second;
    int sample_type;
    int64_t num_audio_samples;
    int nchannels;
    int image_type;
};

struct Clip {
    VideoInfo info{};
    int references = 1;
};

struct Environment {
    std::string error;  // the text of the last failed Import; lives until the environment goes
};

struct Counts {
    long environments_created, environments_deleted;
    long invokes, values_released;
    long clips_taken, clips_released;
    long last_version;
} counts;

Value error_value(Environment* env, const std::string& text) {
    env->error = text;
    Value v{};
    v.type = 'e';
    v.d.string = env->error.c_str();
    return v;
}

}  // namespace

STANDIN_API const Counts* standin_counts() { return &counts; }

STANDIN_API Environment* avs_create_script_environment(int version) {
    counts.last_version = version;
    ++counts.environments_created;
    return new Environment;
}

STANDIN_API void avs_delete_script_environment(Environment* env) {
    // A handler that kept the error text past this point would read this.
    std::memset(env->error.data(), '#', env->error.size());
    delete env;
    ++counts.environments_deleted;
}

STANDIN_API const char* avs_get_error(Environment*) { return nullptr; }

STANDIN_API Value avs_invoke(Environment* env, const char* name, Value args, const char**) {
    ++counts.invokes;
    if (std::strcmp(name, "Import") != 0 || args.type != 's') return error_value(env, "stand-in: unexpected call");
    std::ifstream in(args.d.string);
    if (!in) return error_value(env, std::string("stand-in: cannot open ") + args.d.string);
    VideoInfo info{};
    for (std::string line; std::getline(in, line);) {
        if (line == "video") info.width = 160, info.height = 120, info.num_frames = 10, info.fps_numerator = 25,
                             info.fps_denominator = 1;
        if (line == "audio") info.audio_samples_per_second = 8000, info.nchannels = 1, info.num_audio_samples = 3200;
        if (line.rfind("error ", 0) == 0) return error_value(env, line.substr(6));
        if (line == "not-a-clip") {
            Value v{};
            v.type = 'i';
            v.d.integer = 42;
            return v;
        }
    }
    Value v{};
    v.type = 'c';
    v.d.clip = new Clip{info};
    return v;
}

STANDIN_API void avs_release_value(Value v) {
    ++counts.values_released;
    if (v.type == 'c') {
        auto* clip = static_cast<Clip*>(v.d.clip);
        if (--clip->references == 0) delete clip;
    }
}

STANDIN_API Clip* avs_take_clip(Value v, Environment*) {
    ++counts.clips_taken;
    auto* clip = static_cast<Clip*>(v.d.clip);
    ++clip->references;
    return clip;
}

STANDIN_API const VideoInfo* avs_get_video_info(Clip* clip) { return &clip->info; }

STANDIN_API void avs_release_clip(Clip* clip) {
    ++counts.clips_released;
    if (--clip->references == 0) delete clip;
}
