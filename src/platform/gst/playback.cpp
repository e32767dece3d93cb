// Transport, state, completion, position and volume of the graph object; the audio sink.
//
// A graph that is stopped stays prerolled in PAUSED (so duration and position queries keep
// working) and only remembers that it is stopped. Nothing runs a main loop: the bus is read on
// the caller's thread, and a sync handler drops at once every message the graph never reads, so
// the bus stays short however long nobody asks.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/gst/filter_graph.h"
#include "platform/gst/window_hooks.h"

namespace platform::gst {

namespace {

constexpr gint64 state_timeout_ms = 10000;  // hang guard for the transport calls
constexpr gint64 seek_timeout_ms = 30000;   // hang guard for the preroll after a seek

// A sync handler that drops a message owns it and must release it.
GstBusSyncReply filter_message(GstBus*, GstMessage* message, gpointer data) {
    switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_ASYNC_DONE:
            return GST_BUS_PASS;
        case GST_MESSAGE_ELEMENT:
            if (!answer_window_request(*static_cast<FilterGraph*>(data), message)) return GST_BUS_PASS;
            break;
        default:
            break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

}  // namespace

// Installs the message filter on the graph's bus for as long as it lives.
struct FilterGraph::PlaybackState {
    PlaybackState(FilterGraph& graph, GstBus* graph_bus) : bus(GST_BUS(gst_object_ref(graph_bus))) {
        gst_bus_set_sync_handler(bus.get(), filter_message, &graph, nullptr);
    }
    ~PlaybackState() { gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr); }
    PlaybackState(const PlaybackState&) = delete;
    PlaybackState& operator=(const PlaybackState&) = delete;

    ObjectRef<GstBus> bus;  // where the filter is installed
    bool stopped = true;    // a rendered graph starts stopped
    // Set by a seek while the graph is not running: the position it reads until it runs.
    bool seeked = false;
    REFTIME seek_target = 0;
    bool started = false;  // start_ns read
    gint64 start_ns = 0;   // stream time of the file's first picture or sound
};

void FilterGraph::PlaybackDeleter::operator()(PlaybackState* state) const { delete state; }

namespace {

// Some streams (MPEG program streams) carry time stamps that start above 0: the position at
// the preroll is where they start, and positions are counted from there, as in any other file.
void begin(FilterGraph& graph, FilterGraph::PlaybackState& state) {
    if (state.started) return;
    state.started = true;
    gint64 at = 0;
    if (gst_element_query_position(graph.pipeline(), GST_FORMAT_TIME, &at) && at > 0) state.start_ns = at;
}

}  // namespace

void FilterGraph::open_playback() { playback_.reset(new PlaybackState(*this, bus_.get())); }

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

bool has_entry_starting(const char* folder, const char* prefix) {
    DIR* dir = opendir(folder);
    if (!dir) return false;
    bool found = false;
    while (dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, prefix, std::strlen(prefix)) == 0) found = true;
    closedir(dir);
    return found;
}

// Something one of the framework's sound outputs could play on: a sound card (ALSA or OSS), or a
// sound server (PulseAudio, PipeWire, JACK). Generous: a wrong yes only costs the search.
bool sound_output_may_exist() {
    if (exists("/dev/snd") || exists("/dev/dsp") || exists("/dev/audio")) return true;
    if (std::getenv("PULSE_SERVER")) return true;
    std::string runtime = "/run/user/" + std::to_string(getuid());
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR")) runtime = dir;
    if (exists(runtime + "/pulse/native") || has_entry_starting(runtime.c_str(), "pipewire-")) return true;
    if (exists("/run/pulse/native") || exists("/var/run/pulse/native")) return true;
    const std::string jack_server = "jack-" + std::to_string(getuid());  // the folder of a JACK server's sockets
    return exists("/dev/shm/" + jack_server) || exists("/tmp/" + jack_server);
}

}  // namespace

// Null: playbin makes the system's automatic choice itself, and only for a file with sound, so
// that a video alone opens no sound output. The search for one writes the sound libraries'
// complaints to stderr when there is none: then the fake sink that the search would end with,
// keeping real time, so playback timing and the end of stream behave the same. That sink brings
// a volume of its own: for a sink without one, playbin adds a volume element that it never
// releases (GStreamer 1.22), one for every file opened.
GstElement* FilterGraph::make_audio_sink() {
    if (sound_output_may_exist()) return nullptr;
    GstElement* sink = gst_parse_bin_from_description("volume ! fakesink sync=true", TRUE, nullptr);
    return sink ? sink : real_time_fake_sink();
}

HRESULT FilterGraph::Run() {
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    begin(*this, *playback_);
    GstStateChangeReturn ret = gst_element_set_state(pipeline(), GST_STATE_PLAYING);
    drain_bus();
    if (ret == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    playback_->stopped = false;
    playback_->seeked = false;
    return ret == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

HRESULT FilterGraph::Pause() {
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    begin(*this, *playback_);
    GstStateChangeReturn ret = change_state(GST_STATE_PAUSED, state_timeout_ms);
    if (ret == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    playback_->stopped = false;
    service_window(*this);
    return ret == GST_STATE_CHANGE_SUCCESS ? S_OK : S_FALSE;
}

// The position stays where it is: a later Run goes on from there.
HRESULT FilterGraph::Stop() {
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    begin(*this, *playback_);
    if (change_state(GST_STATE_PAUSED, state_timeout_ms) == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    playback_->stopped = true;
    service_window(*this);
    return S_OK;
}

// A transition still under way reports the state it goes to, with VFW_S_STATE_INTERMEDIATE.
HRESULT FilterGraph::GetState(LONG timeout_ms, OAFilterState* state) {
    if (!state) return E_POINTER;
    *state = State_Stopped;
    if (!pipeline() || !playback_) return S_OK;
    begin(*this, *playback_);
    drain_bus();
    service_window(*this);
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    GstStateChangeReturn ret =
        gst_element_get_state(pipeline(), &current, &pending, GstClockTime(timeout_ms < 0 ? 0 : timeout_ms) * GST_MSECOND);
    if (playback_->stopped) return S_OK;
    GstState shown = ret == GST_STATE_CHANGE_ASYNC && pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = shown == GST_STATE_PLAYING ? State_Running : shown == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return ret == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

// The completion event belongs to a running graph: paused or stopped at the end of the
// stream it is not reported, and it comes again once the graph runs.
HRESULT FilterGraph::WaitForCompletion(LONG timeout_ms, LONG* event_code) {
    if (!event_code) return E_POINTER;
    *event_code = 0;
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    drain_bus();
    service_window(*this);
    if (playback_->stopped || GST_STATE_TARGET(pipeline()) != GST_STATE_PLAYING) return VFW_E_WRONG_STATE;
    // A negative timeout waits without limit.
    const gint64 deadline = timeout_ms < 0 ? -1 : g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!end_of_stream()) {
        gint64 left_us = deadline < 0 ? gint64(G_MAXINT64 / 1000) : deadline - g_get_monotonic_time();
        if (left_us <= 0) return E_ABORT;
        GstMessage* message = gst_bus_timed_pop(bus_.get(), deadline < 0 ? GST_CLOCK_TIME_NONE : GstClockTime(left_us) * GST_USECOND);
        if (!message) return E_ABORT;
        handle_message(message);
        gst_message_unref(message);
    }
    *event_code = EC_COMPLETE;
    return S_OK;
}

// A flushing, accurate seek; the pipeline prerolls again at the new place before this returns,
// so a graph that is not running reads back exactly the time it was sent to.
HRESULT FilterGraph::put_CurrentPosition(REFTIME time) {
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    if (!(time >= 0) || time > double(G_MAXINT64 / GST_SECOND)) return E_INVALIDARG;
    begin(*this, *playback_);
    if (facts().duration_ns >= 0 && time * GST_SECOND > double(facts().duration_ns)) time = double(facts().duration_ns) / GST_SECOND;
    gint64 at = gint64(std::llround(time * GST_SECOND));
    drain_bus();
    const gint64 stream_at = at + playback_->start_ns;
    if (!gst_element_seek_simple(pipeline(), GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                 stream_at))
        return E_FAIL;
    clear_end_of_stream();
    // Waits until the pipeline has settled in its state again (a running one prerolls and goes
    // on running).
    GstStateChangeReturn ret = gst_element_get_state(pipeline(), nullptr, nullptr, seek_timeout_ms * GST_MSECOND);
    drain_bus();
    if (ret == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    if (GST_STATE_TARGET(pipeline()) != GST_STATE_PLAYING) {
        playback_->seeked = true;
        playback_->seek_target = double(at) / GST_SECOND;
    }
    service_window(*this);
    return S_OK;
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    if (!pipeline() || !playback_) return VFW_E_WRONG_STATE;
    begin(*this, *playback_);
    drain_bus();
    service_window(*this);
    if (playback_->seeked) {
        *time = playback_->seek_target;
        return S_OK;
    }
    gint64 at = 0;
    if (!gst_element_query_position(pipeline(), GST_FORMAT_TIME, &at) || at < 0) return E_FAIL;
    at -= playback_->start_ns;
    *time = at > 0 ? double(at) / GST_SECOND : 0.0;
    return S_OK;
}

// Hundredths of a decibel, -10000 (silence) to 0 (full volume), as a linear gain.
HRESULT FilterGraph::put_Volume(LONG volume) {
    if (!pipeline() || !facts().has_audio) return E_NOTIMPL;
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    gdouble gain = volume == -10000 ? 0.0 : std::pow(10.0, volume / 2000.0);
    g_object_set(pipeline(), "volume", gain, nullptr);
    return S_OK;
}

}  // namespace platform::gst
