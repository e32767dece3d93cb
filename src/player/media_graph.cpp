/*
 * Builds the filter graph for a file and publishes its play state, duration and position as host
 * variables. The caller passes in its own COM references to be filled, so the graph belongs to the
 * caller's record and nothing is kept here between calls. The publishing functions later read
 * through interfaces of that same record. On Windows, a last reference can also be handed to a
 * separate thread for release.
 */
#include "player/media_graph.h"

#include <cstdio>

#include "host/host.h"

namespace player {

bool build_media_graph(graph::ComRef<IGraphBuilder>& graph_builder, std::initializer_list<InterfaceSlot> slots,
                       const graph::WidePath& path) {
    if (CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER, IID_IGraphBuilder,
                         graph_builder.put_void()) != S_OK)
        return false;
    for (const InterfaceSlot& slot : slots)
        if (graph_builder->QueryInterface(*slot.iid, slot.field) != S_OK) return false;
    return graph::render_result_accepted(graph_builder->RenderFile(path.wide, nullptr));
}

void publish_play_state(IMediaControl* media_control, IMediaEvent* media_event, const char* name) {
    host::set_variable(name, "Running");
    OAFilterState state = State_Running;
    // Waits at most 10 ms for a state change still under way, so a script polling the state is not
    // held up.
    media_control->GetState(10, &state);
    if (state == State_Stopped)
        host::set_variable(name, "Stopped");
    else if (state == State_Paused)
        host::set_variable(name, "Paused");
    LONG event_code = 0;
    // A timeout of 0 only polls: before the end of playback the code stays 0, which is not
    // EC_COMPLETE.
    media_event->WaitForCompletion(0, &event_code);
    if (event_code == EC_COMPLETE) host::set_variable(name, "Ended");
}

#ifdef _WIN32
bool release_on_own_thread(IUnknown* object) {
    // IUnknown::Release is a standard-call function of one argument, the object, as a thread's
    // routine is: the thread runs it directly.
    void* const* table = *reinterpret_cast<void* const* const*>(object);
    // Slot 2 is Release, after QueryInterface and AddRef.
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(table[2]);
    HANDLE thread = CreateThread(nullptr, 0, routine, object, 0, nullptr);
    if (!thread) return false;
    CloseHandle(thread);
    return true;
}
#endif

namespace {
void publish_seconds(const char* name, REFTIME seconds) {
    char text[512];
    // 12.5 becomes "12.500000"; the longest double needs 317 characters, so the buffer holds it.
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
