// The operations the video and audio players share: opening a filter graph for a file and
// publishing its play state.
#pragma once

#include <initializer_list>

#include "platform/media.h"

namespace player {

// One interface of a player's record: the identifier asked for and the field that holds it.
struct InterfaceSlot {
    const IID* iid;
    void** field;
};

// The common open steps: widen the path, CoInitialize (noted in com_initialised when it
// succeeded), create the graph manager into graph_builder, query each slot in order, render
// the file. On any failure release() undoes everything (the record's own release, which also
// balances the CoInitialize) and the result is false. A path longer than 255 bytes is refused
// before COM is touched.
bool open_media_graph(const char* path_text, IGraphBuilder*& graph_builder, bool& com_initialised,
                      std::initializer_list<InterfaceSlot> slots, void (*release)());

// Publishes "Running", then the filter state ("Stopped", "Paused") and finally "Ended" when the
// completion event has come. A call that writes no out-value leaves "Running" standing and
// does not report "Ended".
void publish_play_state(IMediaControl* media_control, IMediaEvent* media_event, const char* name);

// get_Duration / get_CurrentPosition published with "%lf"; 0.000000 when the call wrote nothing.
void publish_duration(IMediaPosition* media_position, const char* name);
void publish_position(IMediaPosition* media_position, const char* name);

// Releases one held reference and empties the field.
template <typename T>
void release_interface(T*& field) {
    if (field) {
        field->Release();
        field = nullptr;
    }
}

}  // namespace player
