// The graph object's identity, RenderFile, and the readers the probe uses.
#include "platform/gst/filter_graph.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <mutex>
#include <new>

#include "platform/gst/elementary_answer.h"
#include "platform/gst/stream_duration.h"
#include "platform/gst/utf16.h"

namespace platform::gst {

namespace {

// playbin flags: video, audio, software volume; no subtitles, no extra filters.
constexpr guint play_flags = 0x1 | 0x2 | 0x10;
// A small file prerolls in tens of milliseconds; a file the framework's decoders spin on is given
// up in time for the call to return within 10 s, its teardown included.
constexpr gint64 preroll_timeout_ms = 8000;

// Runs the set-up once per process. Later calls, from whichever thread, wait for the first and
// return its remembered result, so a failed start is not tried again.
bool initialise_gstreamer() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // GStreamer keeps threads and plugins alive for the process: keep its libraries loaded
        // even when the library that uses them is unloaded.
        for (const char* lib : {"libglib-2.0.so.0", "libgobject-2.0.so.0", "libgstreamer-1.0.so.0"})
            dlopen(lib, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        g_autoptr(GError) error = nullptr;
        // gst_init_check reports a failure where gst_init would end the whole process.
        ok = gst_init_check(nullptr, nullptr, &error);
    });
    return ok;
}

// Turns the first error kept by handle_message into the result RenderFile returns. No error at
// all, as when a state change fails silently, counts as a file that cannot be rendered.
HRESULT result_of_error(const GError* error) {
    if (!error) return VFW_E_CANNOT_RENDER;
    if (error->domain == GST_RESOURCE_ERROR) {
        if (error->code == GST_RESOURCE_ERROR_NOT_FOUND) return HRESULT_FILE_NOT_FOUND;
        if (error->code == GST_RESOURCE_ERROR_NOT_AUTHORIZED || error->code == GST_RESOURCE_ERROR_OPEN_READ)
            return E_ACCESSDENIED;
    }
    // The data was read but no type fits it, as opposed to a known type whose decoding failed,
    // which falls through to the last line.
    if (error->domain == GST_STREAM_ERROR &&
        (error->code == GST_STREAM_ERROR_TYPE_NOT_FOUND || error->code == GST_STREAM_ERROR_WRONG_TYPE))
        return VFW_E_UNSUPPORTED_STREAM;
    return VFW_E_CANNOT_RENDER;
}

// Checks the name before GStreamer sees it, so that a missing file, a missing folder and a
// forbidden file get distinct results. S_OK means a readable regular file.
HRESULT result_of_stat(const std::string& name) {
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
        if (errno == ENOTDIR) return HRESULT_PATH_NOT_FOUND;
        if (errno == ENOENT) {
            // A missing folder on the way is a missing path, as opposed to a missing file.
            size_t slash = name.find_last_of('/');
            // The parent is then the current folder or the root, so only the file can be missing.
            // For "/a/b.mpg" slash is 2 and the folder tested below is "/a".
            if (slash == std::string::npos || slash == 0) return HRESULT_FILE_NOT_FOUND;
            struct stat folder;
            bool folder_exists = stat(name.substr(0, slash).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode);
            return folder_exists ? HRESULT_FILE_NOT_FOUND : HRESULT_PATH_NOT_FOUND;
        }
        return E_ACCESSDENIED;
    }
    // Folders are sorted out before the regular-file test, so they answer E_ACCESSDENIED and not
    // VFW_E_UNSUPPORTED_STREAM.
    if (S_ISDIR(st.st_mode) || access(name.c_str(), R_OK) != 0) return E_ACCESSDENIED;
    // A pipe or a device could block the calling thread without end.
    if (!S_ISREG(st.st_mode)) return VFW_E_UNSUPPORTED_STREAM;
    return S_OK;
}

// Euclid's algorithm: 1024 and 576 leave the remainders 448, 128, 64 and 0, which gives 64. The
// result is 0 only when both arguments are 0, and a caller that divides by it must check for that.
gint64 gcd64(gint64 a, gint64 b) {
    while (b) {
        gint64 r = a % b;
        a = b;
        b = r;
    }
    return a < 0 ? -a : a;
}

}  // namespace

// Entry point for CoCreateInstance. The out-pointer is null on every failure past the first check.
HRESULT create_filter_graph(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!initialise_gstreamer()) return E_FAIL;
    auto* graph = new (std::nothrow) FilterGraph;
    if (!graph) return E_OUTOFMEMORY;
    HRESULT hr = graph->QueryInterface(iid, object);
    // Drops the reference held since construction. After a successful query the caller's reference
    // keeps the graph alive; after a failed one this call destroys it.
    graph->Release();
    return hr;
}

FilterGraph::FilterGraph() = default;

FilterGraph::~FilterGraph() { release_pipeline(); }

// Besides finding the interface, this decides whether the graph is built for playing: asking for
// IMediaControl or IVideoWindow has a lasting effect on how render works.
HRESULT FilterGraph::QueryInterface(REFIID iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // COM tells objects apart by their IUnknown pointer, so that IID must give the same base each
    // time.
    if (iid == IID_IUnknown || iid == IID_IGraphBuilder)
        *object = static_cast<IGraphBuilder*>(this);
    else if (iid == IID_IMediaControl)
        *object = static_cast<IMediaControl*>(this);
    else if (iid == IID_IMediaEvent)
        *object = static_cast<IMediaEvent*>(this);
    else if (iid == IID_IMediaPosition)
        *object = static_cast<IMediaPosition*>(this);
    else if (iid == IID_IVideoWindow)
        *object = static_cast<IVideoWindow*>(this);
    else if (iid == IID_IBasicVideo)
        *object = static_cast<IBasicVideo*>(static_cast<IBasicVideo2*>(this));
    else if (iid == IID_IBasicVideo2)
        *object = static_cast<IBasicVideo2*>(this);
    else if (iid == IID_IBasicAudio)
        *object = static_cast<IBasicAudio*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    // Set once and never cleared here, so the rebuild happens at most once. Asked for before
    // RenderFile, these interfaces only set the flag, and the first render already gets playing
    // sinks.
    if ((iid == IID_IMediaControl || iid == IID_IVideoWindow) && !playback_wanted_) {
        playback_wanted_ = true;
        // Rendered for reading only: build it again with the sinks that play.
        if (rendered() && quiet_) {
            std::string name = rendered_name_;
            // The old pipeline must be gone first, because render fills the same members. It reads
            // playback_wanted_, set above, to choose the sinks.
            release_pipeline();
            render(name);
        }
    }
    return S_OK;
}

// Records what a bus message says in the graph's members. The message stays the caller's, who must
// unref it.
void FilterGraph::handle_message(GstMessage* message) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
            end_of_stream_ = true;
            break;
        case GST_MESSAGE_ERROR:
            // Only the first error is kept, since later ones tend to follow from it. The parsed
            // GError is a copy that error_ then owns.
            if (!error_) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                error_.reset(error);
            }
            break;
        case GST_MESSAGE_ELEMENT: {
            const GstStructure* s = gst_message_get_structure(message);
            // Elements post this when no installed plugin handles a stream. The counters filled
            // below decide between a full, a partial and a failed render.
            if (!s || !gst_structure_has_name(s, "missing-plugin")) break;
            const gchar* type = gst_structure_get_string(s, "type");
            if (!type || g_strcmp0(type, "decoder") != 0) {
                ++missing_other_;
                break;
            }
            g_autoptr(GstCaps) caps = nullptr;
            const gchar* media = "";
            // The name points into caps, so it may be used only while caps lives, to the end of
            // this case. "audio/mpeg" counts as audio, "image/jpeg" as video, and "text/x-raw" or
            // an empty name as other.
            if (gst_structure_get(s, "detail", GST_TYPE_CAPS, &caps, nullptr) && caps && gst_caps_get_size(caps) > 0)
                media = gst_structure_get_name(gst_caps_get_structure(caps, 0));
            if (g_str_has_prefix(media, "audio/"))
                ++missing_audio_;
            else if (g_str_has_prefix(media, "video/") || g_str_has_prefix(media, "image/"))
                ++missing_video_;
            else
                ++missing_other_;
            break;
        }
        default:
            break;
    }
}

// Handles the messages already queued and returns without waiting for more.
void FilterGraph::drain_bus() {
    if (!bus_) return;
    while (GstMessage* message = gst_bus_pop(bus_.get())) {
        handle_message(message);
        gst_message_unref(message);
    }
}

// Sets the state and waits up to timeout_ms for it to be reached. SUCCESS means reached, FAILURE
// means refused or an error on the way, and ASYNC means time ran out with the change still under
// way.
GstStateChangeReturn FilterGraph::change_state(GstState state, gint64 timeout_ms) {
    if (!pipeline_) return GST_STATE_CHANGE_FAILURE;
    GstStateChangeReturn ret = gst_element_set_state(pipeline_.get(), state);
    if (ret != GST_STATE_CHANGE_ASYNC) {
        // Even a change that ends at once may have left messages, among them the error that render
        // turns into its result.
        drain_bus();
        // A live source gives no data while paused, which is no failure.
        return ret == GST_STATE_CHANGE_NO_PREROLL ? GST_STATE_CHANGE_SUCCESS : ret;
    }
    // A fixed deadline: each message shortens the wait that is left instead of starting it anew.
    // 8000 ms become 8,000,000 microseconds of monotonic time, which clock changes do not touch.
    gint64 deadline = g_get_monotonic_time() + timeout_ms * 1000;
    for (;;) {
        gint64 left_us = deadline - g_get_monotonic_time();
        if (left_us <= 0) return GST_STATE_CHANGE_ASYNC;
        GstMessage* message = gst_bus_timed_pop(bus_.get(), GstClockTime(left_us) * GST_USECOND);
        if (!message) return GST_STATE_CHANGE_ASYNC;
        GstMessageType type = GST_MESSAGE_TYPE(message);
        // Type and source are read before the unref below, which may free the message.
        bool from_pipeline = GST_MESSAGE_SRC(message) == GST_OBJECT(pipeline_.get());
        handle_message(message);
        gst_message_unref(message);
        if (type == GST_MESSAGE_ERROR) return GST_STATE_CHANGE_FAILURE;
        if (type == GST_MESSAGE_ASYNC_DONE && from_pipeline) {
            GstState current = GST_STATE_VOID_PENDING;
            // ASYNC_DONE may belong to an earlier change, so the state is asked for without
            // waiting. If it is not yet the wanted one, the loop goes on.
            if (gst_element_get_state(pipeline_.get(), &current, nullptr, 0) == GST_STATE_CHANGE_SUCCESS &&
                current == state)
                return GST_STATE_CHANGE_SUCCESS;
        }
    }
}

// The parts go while the stopped pipeline still holds their elements.
void FilterGraph::release_pipeline() {
    // GStreamer requires an element to be in the NULL state before its last reference goes; this
    // also stops the streaming threads.
    if (pipeline_) gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    playback_.reset();
    window_.reset();
    bus_.reset();
    pipeline_.reset();
    // Takes the error with it, so callers work out their result first. The name, quiet_ and
    // playback_wanted_ stay, and QueryInterface relies on that for its rebuild.
    error_.reset();
    answered_ = false;
    facts_ = Facts{};
    end_of_stream_ = false;
    missing_audio_ = missing_video_ = missing_other_ = 0;
}

HRESULT FilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
    if (!file) return E_POINTER;
    // A graph takes one file in its life; a second call does not replace the first.
    if (rendered()) return VFW_E_WRONG_STATE;
    const std::string name = narrow_path(file);
    if (name.empty()) return HRESULT_FILE_NOT_FOUND;
    // Pipes, folders and unreadable files stop here, before anything is opened for them.
    if (HRESULT hr = result_of_stat(name); hr != S_OK) return hr;
    return render(name);
}

// With sync on, the sink holds each buffer until its clock time, so a stream without a real device
// still plays at its true speed.
GstElement* real_time_fake_sink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

// A sink that takes what it is given and shows nothing, for a graph that is only read.
static GstElement* quiet_sink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    // Without sync, buffers are dropped as fast as they come, as no one watches the clock.
    if (sink) g_object_set(sink, "sync", FALSE, nullptr);
    return sink;
}

// Builds the graph for a checked name and fills facts_, from which the getters answer. Either the
// headers settle everything and no pipeline exists afterwards, or playbin is paused and its pads
// are read.
HRESULT FilterGraph::render(const std::string& name) {
    StreamDuration duration(name);
    rendered_name_ = name;
    quiet_ = !playback_wanted_;
    // Nobody runs or watches a graph only read: a plain elementary stream answers from its headers.
    if (const ElementaryTiming* timing = quiet_ ? duration.count() : nullptr) {
        switch (answer_from_headers(*timing, facts_)) {
            case HeaderAnswer::answered:
                // Comes after the call above, which resets facts_ when it answers. There is no
                // framework duration to offer here, hence false and -1.
                facts_.duration_ns = duration.finish(false, -1);
                answered_ = true;
                return S_OK;
            case HeaderAnswer::nothing_to_decode:
                return VFW_E_CANNOT_RENDER;
            case HeaderAnswer::ask_the_framework:
                break;
        }
    }
    g_autoptr(GError) error = nullptr;
    // playbin takes a URI: this makes a relative name absolute and escapes special characters.
    g_autofree gchar* uri = gst_filename_to_uri(name.c_str(), &error);
    if (!uri) return HRESULT_FILE_NOT_FOUND;
    pipeline_ = adopt(gst_element_factory_make("playbin", nullptr));
    if (!pipeline_) return VFW_E_CANNOT_RENDER;
    bus_.reset(gst_element_get_bus(pipeline_.get()));
    g_object_set(pipeline_.get(), "uri", uri, "flags", play_flags, nullptr);
    // Without the transport or the window nobody can run or watch the graph: sinks that open no
    // display and no sound device keep a probe quick and quiet.
    if (!quiet_) {
        open_window();
        open_playback();
    }
    GstElement* video_sink = quiet_ ? quiet_sink() : make_video_sink();
    GstElement* audio_sink = quiet_ ? quiet_sink() : make_audio_sink();
    // A sink that could not be made is left unset, and playbin then chooses its own.
    if (video_sink) g_object_set(pipeline_.get(), "video-sink", video_sink, nullptr);
    if (audio_sink) g_object_set(pipeline_.get(), "audio-sink", audio_sink, nullptr);

    // Pausing makes each sink wait for its first buffer, so on success the streams are known and
    // their caps negotiated.
    GstStateChangeReturn ret = change_state(GST_STATE_PAUSED, preroll_timeout_ms);
    if (ret != GST_STATE_CHANGE_SUCCESS) {
        // Must precede release_pipeline, which clears error_.
        HRESULT hr = ret == GST_STATE_CHANGE_ASYNC ? VFW_E_TIMEOUT : result_of_error(error_.get());
        release_pipeline();
        return hr;
    }

    gint n_video = 0, n_audio = 0;
    g_object_get(pipeline_.get(), "n-video", &n_video, "n-audio", &n_audio, nullptr);
    facts_.has_audio = n_audio > 0;
    if (n_video > 0) {
        g_autoptr(GstPad) pad = nullptr;
        // The signal hands over a reference to the first video stream's pad, or null; pad releases
        // it at the end of the block.
        g_signal_emit_by_name(pipeline_.get(), "get-video-pad", 0, &pad);
        g_autoptr(GstCaps) caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
        if (caps && gst_caps_get_size(caps) > 0) {
            const GstStructure* s = gst_caps_get_structure(caps, 0);
            facts_.has_video = gst_structure_get_int(s, "width", &facts_.width) &&
                               gst_structure_get_int(s, "height", &facts_.height);
            // A missing or senseless pixel shape counts as square, so GetPreferredAspectRatio
            // never works with a zero or negative factor.
            if (!gst_structure_get_fraction(s, "pixel-aspect-ratio", &facts_.par_n, &facts_.par_d) ||
                facts_.par_n <= 0 || facts_.par_d <= 0)
                facts_.par_n = facts_.par_d = 1;
            // An absent rate becomes 0/1, which get_AvgTimePerFrame reports as 0 seconds.
            if (!gst_structure_get_fraction(s, "framerate", &facts_.fps_n, &facts_.fps_d) || facts_.fps_d <= 0) {
                facts_.fps_n = 0;
                facts_.fps_d = 1;
            }
        }
    }
    if (!facts_.has_video && !facts_.has_audio) {
        // A missing plugin means streams were found but could not be decoded; with none missing,
        // the file held nothing to play.
        HRESULT hr = missing_audio_ + missing_video_ + missing_other_ ? VFW_E_CANNOT_RENDER : VFW_E_UNSUPPORTED_STREAM;
        release_pipeline();
        return hr;
    }
    gint64 queried = -1;
    // A length of zero is treated as unknown, like a failed query.
    bool known = gst_element_query_duration(pipeline_.get(), GST_FORMAT_TIME, &queried) && queried > 0;
    facts_.duration_ns = duration.finish(known, queried);
    if (shown_window()) lay_out_window();

    if (missing_audio_ + missing_video_ + missing_other_ == 0) return S_OK;
    // With two audio streams of which one decodes, has_audio is true and the result is
    // VFW_S_PARTIAL_RENDER instead.
    if (missing_audio_ && !missing_video_ && !missing_other_ && !facts_.has_audio) return VFW_S_AUDIO_NOT_RENDERED;
    if (missing_video_ && !missing_audio_ && !missing_other_ && !facts_.has_video) return VFW_S_VIDEO_NOT_RENDERED;
    return VFW_S_PARTIAL_RENDER;
}

HRESULT FilterGraph::get_Duration(REFTIME* length) {
    if (!length) return E_POINTER;
    // A negative duration stands for an unknown one. Otherwise nanoseconds become seconds:
    // 2,500,000,000 gives 2.5.
    if (!rendered() || facts_.duration_ns < 0) return E_NOTIMPL;
    *length = double(facts_.duration_ns) / GST_SECOND;
    return S_OK;
}

HRESULT FilterGraph::get_AvgTimePerFrame(REFTIME* time_per_frame) {
    if (!time_per_frame) return E_POINTER;
    // Tested before the rate, so a file with sound only is told apart from video of unknown rate,
    // which succeeds with 0. At 30000/1001 frames per second the result is about 0.0334.
    if (!facts_.has_video) return E_NOINTERFACE;
    *time_per_frame = facts_.fps_n > 0 ? double(facts_.fps_d) / facts_.fps_n : 0.0;
    return S_OK;
}

HRESULT FilterGraph::GetVideoSize(LONG* width, LONG* height) {
    if (!width || !height) return E_POINTER;
    if (!facts_.has_video) return E_NOINTERFACE;
    *width = facts_.width;
    *height = facts_.height;
    return S_OK;
}

// The picture's display shape: the native size for square pixels, else the display ratio in
// lowest terms.
HRESULT FilterGraph::GetPreferredAspectRatio(LONG* aspect_x, LONG* aspect_y) {
    if (!aspect_x || !aspect_y) return E_POINTER;
    if (!facts_.has_video) return E_NOINTERFACE;
    if (facts_.par_n == facts_.par_d) {
        *aspect_x = facts_.width;
        *aspect_y = facts_.height;
        return S_OK;
    }
    // For 720x576 with 16:15 pixels, x is 11520 and y is 8640; their divisor 2880 gives 4:3. The
    // products are 64-bit because two ints can overflow 32 bits.
    gint64 x = gint64(facts_.width) * facts_.par_n;
    gint64 y = gint64(facts_.height) * facts_.par_d;
    gint64 g = gcd64(x, y);
    // Both products are zero only for a picture without size; this avoids dividing by zero.
    if (g == 0) return E_FAIL;
    *aspect_x = LONG(x / g);
    *aspect_y = LONG(y / g);
    return S_OK;
}

HRESULT FilterGraph::get_Volume(LONG* volume) {
    if (!volume) return E_POINTER;
    // has_audio comes from the pipeline's own stream count, so past this check there is a pipeline
    // to ask.
    if (!facts_.has_audio) return E_NOTIMPL;
    gdouble gain = 1.0;
    g_object_get(pipeline_.get(), "volume", &gain, nullptr);
    // Converts a linear gain to hundredths of a decibel: 1.0 gives 0, 0.5 gives -602 and 0.1 gives
    // -2000. Zero has no logarithm and maps to the floor of -10000. The next line clamps gains
    // above 1 to 0 and those below 0.00001 to the floor.
    long v = gain > 0 ? std::lround(2000.0 * std::log10(gain)) : -10000;
    *volume = LONG(v < -10000 ? -10000 : v > 0 ? 0 : v);
    return S_OK;
}

}  // namespace platform::gst
