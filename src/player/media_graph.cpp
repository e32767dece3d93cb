#include "player/media_graph.h"

#include <cstdio>

#include "graph/graph.h"
#include "host/host.h"

namespace player {

bool open_media_graph(const char* path_text, IGraphBuilder*& graph_builder, bool& com_initialised,
                      std::initializer_list<InterfaceSlot> slots, void (*release)()) {
    graph::WidePath path;
    if (!graph::widen_path(path_text, path)) return false;

    com_initialised = graph::initialise_com();

    bool opened = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                   IID_IGraphBuilder, reinterpret_cast<void**>(&graph_builder)) == S_OK;
    for (const InterfaceSlot& slot : slots) {
        if (!opened) break;
        opened = graph_builder->QueryInterface(*slot.iid, slot.field) == S_OK;
    }
    if (opened) opened = graph::render_result_accepted(graph_builder->RenderFile(path.wide, nullptr));
    if (!opened) release();
    return opened;
}

void publish_play_state(IMediaControl* media_control, IMediaEvent* media_event, const char* name) {
    host::set_variable(name, "Running");
    OAFilterState state = State_Running;
    media_control->GetState(10, &state);
    if (state == State_Stopped)
        host::set_variable(name, "Stopped");
    else if (state == State_Paused)
        host::set_variable(name, "Paused");
    LONG event_code = 0;
    media_event->WaitForCompletion(0, &event_code);
    if (event_code == EC_COMPLETE) host::set_variable(name, "Ended");
}

namespace {
void publish_seconds(const char* name, REFTIME seconds) {
    char text[512];
    std::snprintf(text, sizeof text, "%lf", seconds);
    host::set_variable(name, text);
}
}  // namespace

void publish_duration(IMediaPosition* media_position, const char* name) {
    REFTIME duration = 0;
    media_position->get_Duration(&duration);
    publish_seconds(name, duration);
}

void publish_position(IMediaPosition* media_position, const char* name) {
    REFTIME position = 0;
    media_position->get_CurrentPosition(&position);
    publish_seconds(name, position);
}

}  // namespace player
