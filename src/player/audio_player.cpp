// The DXA_ exports over the one audio filter graph of the library, independent of the video graph.
#include "player/audio_player.h"

#include <cstdio>

#include "host/host.h"
#include "player/media_graph.h"

namespace player {

namespace {

// COM and the interfaces of the open audio graph, in the order they are acquired; the record
// exists only while all are held, and ending it releases them in the reverse order, COM last.
struct AudioGraph {
    graph::ComInit com;
    graph::ComRef<IGraphBuilder> graph_builder;
    graph::ComRef<IMediaControl> media_control;
    graph::ComRef<IMediaEvent> media_event;
    graph::ComRef<IBasicAudio> basic_audio;
    graph::ComRef<IMediaPosition> media_position;
};

std::optional<AudioGraph>& audio = graph_record<AudioGraph>();

}  // namespace

// Cell 1 is accepted and never read.
int32_t dxa_open(const ArgCell* cells) {
    audio.reset();
    // A path that does not fit is refused before COM is touched.
    graph::WidePath path;
    if (!graph::widen_path(cells[0].text, path)) return 1;
    AudioGraph& g = audio.emplace();
    if (!build_media_graph(g.graph_builder,
                           {{&IID_IMediaControl, g.media_control.put_void()},
                            {&IID_IMediaEvent, g.media_event.put_void()},
                            {&IID_IBasicAudio, g.basic_audio.put_void()},
                            {&IID_IMediaPosition, g.media_position.put_void()}},
                           path)) {
        audio.reset();
        return 1;
    }
    return 0;
}

int32_t dxa_close(const ArgCell*) {
    if (!audio) return 1;
    audio.reset();
    return 0;
}

int32_t dxa_play(const ArgCell*) {
    if (!audio) return 1;
    audio->media_control->Run();
    return 0;
}

int32_t dxa_pause(const ArgCell*) {
    if (!audio) return 1;
    audio->media_control->Pause();
    return 0;
}

int32_t dxa_stop(const ArgCell*) {
    if (!audio) return 1;
    audio->media_control->Stop();
    return 0;
}

int32_t dxa_state(const ArgCell*) {
    if (!audio) return 1;
    publish_play_state(audio->media_control.get(), audio->media_event.get(), "velmor.dxa_state");
    return 0;
}

int32_t dxa_getdur(const ArgCell*) {
    if (!audio) return 1;
    publish_duration(audio->media_position.get(), "velmor.dxa_dur");
    return 0;
}

int32_t dxa_getpos(const ArgCell*) {
    if (!audio) return 1;
    publish_position(audio->media_position.get(), "velmor.dxa_pos");
    return 0;
}

int32_t dxa_setpos(const ArgCell* cells) {
    if (!audio) return 1;
    audio->media_position->put_CurrentPosition(static_cast<REFTIME>(cells[0].number));
    return 0;
}

int32_t dxa_getvolume(const ArgCell*) {
    if (!audio) return 1;
    LONG volume = 0;
    if (audio->basic_audio->get_Volume(&volume) != S_OK) return 1;
    char text[32];
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(volume));
    host::set_variable("velmor.dxa_volume", text);
    return 0;
}

int32_t dxa_setvolume(const ArgCell* cells) {
    if (!audio) return 1;
    return audio->basic_audio->put_Volume(cells[0].number) == S_OK ? 0 : 1;
}

}  // namespace player
