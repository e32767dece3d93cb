// Transport, state, completion, position and volume of the graph object; the audio sink.
// First versions: enough for a graph that is built, read and released.
#include <cmath>

#include "platform/gst/filter_graph.h"

namespace platform::gst {

namespace {
constexpr gint64 state_timeout_ms = 10000;  // hang guard for the transport calls
}

struct FilterGraph::PlaybackState {};

GstElement* FilterGraph::make_audio_sink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

void FilterGraph::destroy_playback_state() {
    delete playback_state;
    playback_state = nullptr;
}

HRESULT FilterGraph::Run() {
    if (!pipeline()) return VFW_E_WRONG_STATE;
    GstStateChangeReturn ret = gst_element_set_state(pipeline(), GST_STATE_PLAYING);
    drain_bus();
    if (ret == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    return ret == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

HRESULT FilterGraph::Pause() {
    if (!pipeline()) return VFW_E_WRONG_STATE;
    GstStateChangeReturn ret = change_state(GST_STATE_PAUSED, state_timeout_ms);
    return ret == GST_STATE_CHANGE_SUCCESS ? S_OK : ret == GST_STATE_CHANGE_ASYNC ? S_FALSE : E_FAIL;
}

// Stopped keeps the pipeline prerolled (queries keep working) and rewinds it.
HRESULT FilterGraph::Stop() {
    if (!pipeline()) return VFW_E_WRONG_STATE;
    if (change_state(GST_STATE_PAUSED, state_timeout_ms) != GST_STATE_CHANGE_SUCCESS) return E_FAIL;
    gst_element_seek_simple(pipeline(), GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), 0);
    gst_element_get_state(pipeline(), nullptr, nullptr, GST_CLOCK_TIME_NONE);
    clear_end_of_stream();
    return S_OK;
}

HRESULT FilterGraph::GetState(LONG timeout_ms, OAFilterState* state) {
    if (!state) return E_POINTER;
    if (!pipeline()) {
        *state = State_Stopped;
        return S_OK;
    }
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    GstStateChangeReturn ret =
        gst_element_get_state(pipeline(), &current, &pending, GstClockTime(timeout_ms < 0 ? 0 : timeout_ms) * GST_MSECOND);
    GstState shown = ret == GST_STATE_CHANGE_ASYNC && pending != GST_STATE_VOID_PENDING ? pending : current;
    *state = shown == GST_STATE_PLAYING ? State_Running : shown == GST_STATE_PAUSED ? State_Paused : State_Stopped;
    return ret == GST_STATE_CHANGE_ASYNC ? VFW_S_STATE_INTERMEDIATE : S_OK;
}

HRESULT FilterGraph::WaitForCompletion(LONG, LONG* event_code) {
    if (!event_code) return E_POINTER;
    *event_code = 0;
    drain_bus();
    if (!end_of_stream()) return E_ABORT;
    *event_code = EC_COMPLETE;
    return S_OK;
}

HRESULT FilterGraph::put_CurrentPosition(REFTIME time) {
    if (!pipeline()) return VFW_E_WRONG_STATE;
    if (!(time >= 0)) return E_INVALIDARG;
    gint64 at = gint64(std::llround(time * GST_SECOND));
    if (!gst_element_seek_simple(pipeline(), GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), at))
        return E_FAIL;
    gst_element_get_state(pipeline(), nullptr, nullptr, GST_CLOCK_TIME_NONE);
    clear_end_of_stream();
    return S_OK;
}

HRESULT FilterGraph::get_CurrentPosition(REFTIME* time) {
    if (!time) return E_POINTER;
    if (!pipeline()) return VFW_E_WRONG_STATE;
    gint64 at = 0;
    if (!gst_element_query_position(pipeline(), GST_FORMAT_TIME, &at)) return E_FAIL;
    *time = double(at) / GST_SECOND;
    return S_OK;
}

// Hundredths of a decibel, -10000 (silence) to 0 (full volume).
HRESULT FilterGraph::put_Volume(LONG volume) {
    if (!facts().has_audio) return E_NOTIMPL;
    if (volume < -10000 || volume > 0) return E_INVALIDARG;
    gdouble gain = volume == -10000 ? 0.0 : std::pow(10.0, volume / 2000.0);
    g_object_set(pipeline(), "volume", gain, nullptr);
    return S_OK;
}

}  // namespace platform::gst
