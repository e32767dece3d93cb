// The video window and the rectangles of the graph object; the video sink.
// First versions: no window yet, the video goes to a sink that shows nothing.
#include "platform/gst/filter_graph.h"

namespace platform::gst {

struct FilterGraph::WindowState {};

GstElement* FilterGraph::make_video_sink() {
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    if (sink) g_object_set(sink, "sync", TRUE, nullptr);
    return sink;
}

void FilterGraph::destroy_window_state() {
    delete window_state;
    window_state = nullptr;
}

HRESULT FilterGraph::put_Caption(BSTR) { return E_NOTIMPL; }
HRESULT FilterGraph::put_WindowStyle(LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::put_Visible(LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::put_Owner(OAHWND) { return E_NOTIMPL; }
HRESULT FilterGraph::put_MessageDrain(OAHWND) { return E_NOTIMPL; }
HRESULT FilterGraph::SetWindowForeground(LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::put_FullScreenMode(LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::SetWindowPosition(LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::SetSourcePosition(LONG, LONG, LONG, LONG) { return E_NOTIMPL; }
HRESULT FilterGraph::SetDestinationPosition(LONG, LONG, LONG, LONG) { return E_NOTIMPL; }

}  // namespace platform::gst
