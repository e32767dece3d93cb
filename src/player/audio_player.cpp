// The DXA_ exports over the one audio filter graph of the library, independent of the video graph.
#include "player/audio_player.h"

#include <cstdio>

#include "graph/graph.h"
#include "host/host.h"
#include "player/media_graph.h"

namespace player {

namespace {

// The interfaces of the open audio graph, in the order they are acquired; all held or all null.
struct AudioGraph {
    IGraphBuilder* graph_builder = nullptr;
    IMediaControl* media_control = nullptr;
    IMediaEvent* media_event = nullptr;
    IBasicAudio* basic_audio = nullptr;
    IMediaPosition* media_position = nullptr;
    bool com_initialised = false;
};

AudioGraph audio;

void release_audio_graph() {
    release_interface(audio.media_position);
    release_interface(audio.basic_audio);
    release_interface(audio.media_event);
    release_interface(audio.media_control);
    release_interface(audio.graph_builder);
    graph::release_com(audio.com_initialised);
}

}  // namespace

// Cell 1 is accepted and never read.
int32_t dxa_open(const ArgCell* cells) {
    if (audio.graph_builder) release_audio_graph();
    if (!open_media_graph(cells[0].text, audio.graph_builder, audio.com_initialised,
                          {{&IID_IMediaControl, reinterpret_cast<void**>(&audio.media_control)},
                           {&IID_IMediaEvent, reinterpret_cast<void**>(&audio.media_event)},
                           {&IID_IBasicAudio, reinterpret_cast<void**>(&audio.basic_audio)},
                           {&IID_IMediaPosition, reinterpret_cast<void**>(&audio.media_position)}},
                          release_audio_graph))
        return 1;
    return 0;
}

int32_t dxa_close(const ArgCell*) {
    if (!audio.graph_builder) return 1;
    release_audio_graph();
    return 0;
}

int32_t dxa_play(const ArgCell*) {
    if (!audio.media_control) return 1;
    audio.media_control->Run();
    return 0;
}

int32_t dxa_pause(const ArgCell*) {
    if (!audio.media_control) return 1;
    audio.media_control->Pause();
    return 0;
}

int32_t dxa_stop(const ArgCell*) {
    if (!audio.media_control) return 1;
    audio.media_control->Stop();
    return 0;
}

int32_t dxa_state(const ArgCell*) {
    if (!audio.media_control) return 1;
    publish_play_state(audio.media_control, audio.media_event, "velmor.dxa_state");
    return 0;
}

int32_t dxa_getdur(const ArgCell*) {
    if (!audio.media_position) return 1;
    publish_duration(audio.media_position, "velmor.dxa_dur");
    return 0;
}

int32_t dxa_getpos(const ArgCell*) {
    if (!audio.media_position) return 1;
    publish_position(audio.media_position, "velmor.dxa_pos");
    return 0;
}

int32_t dxa_setpos(const ArgCell* cells) {
    if (!audio.media_position) return 1;
    audio.media_position->put_CurrentPosition(static_cast<REFTIME>(cells[0].number));
    return 0;
}

int32_t dxa_getvolume(const ArgCell*) {
    if (!audio.basic_audio) return 1;
    LONG volume = 0;
    if (audio.basic_audio->get_Volume(&volume) != S_OK) return 1;
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(volume));
    host::set_variable("velmor.dxa_volume", text);
    return 0;
}

int32_t dxa_setvolume(const ArgCell* cells) {
    if (!audio.basic_audio) return 1;
    return audio.basic_audio->put_Volume(cells[0].number) == S_OK ? 0 : 1;
}

}  // namespace player
