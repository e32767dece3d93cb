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
    PlayerCom com;
    graph::ComRef<IGraphBuilder> graph_builder;
    graph::ComRef<IMediaControl> media_control;
    graph::ComRef<IMediaEvent> media_event;
    graph::ComRef<IBasicAudio> basic_audio;
    graph::ComRef<IMediaPosition> media_position;
};

Player<AudioGraph>& audio = player_of<AudioGraph>();

// fn(graph) under the player's lock when a file is open; 1 when none is.
template <class Fn>
int32_t with_open_graph(Fn fn) {
    return locked_call(audio, [&](std::optional<AudioGraph>& graph) { return graph ? fn(*graph) : 1; });
}

}  // namespace

// Cell 1 is accepted and never read.
int32_t dxa_open(const ArgCell* cells) {
    return locked_call(audio, [cells](std::optional<AudioGraph>& audio) {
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
    });
}

int32_t dxa_close(const ArgCell*) {
    return locked_call(audio, [](std::optional<AudioGraph>& audio) {
        if (!audio) return 1;
        audio.reset();
        return 0;
    });
}

int32_t dxa_play(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        g.media_control->Run();
        return 0;
    });
}

int32_t dxa_pause(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        g.media_control->Pause();
        return 0;
    });
}

int32_t dxa_stop(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        g.media_control->Stop();
        return 0;
    });
}

int32_t dxa_state(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        publish_play_state(g.media_control.get(), g.media_event.get(), "velmor.dxa_state");
        return 0;
    });
}

int32_t dxa_getdur(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        publish_duration(g.media_position.get(), "velmor.dxa_dur");
        return 0;
    });
}

int32_t dxa_getpos(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        publish_position(g.media_position.get(), "velmor.dxa_pos");
        return 0;
    });
}

int32_t dxa_setpos(const ArgCell* cells) {
    return with_open_graph([cells](AudioGraph& g) {
        g.media_position->put_CurrentPosition(static_cast<REFTIME>(cells[0].number));
        return 0;
    });
}

int32_t dxa_getvolume(const ArgCell*) {
    return with_open_graph([](AudioGraph& g) {
        LONG volume = 0;
        if (g.basic_audio->get_Volume(&volume) != S_OK) return 1;
        char text[32];
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(volume));
        host::set_variable("velmor.dxa_volume", text);
        return 0;
    });
}

int32_t dxa_setvolume(const ArgCell* cells) {
    return with_open_graph([cells](AudioGraph& g) { return g.basic_audio->put_Volume(cells[0].number) == S_OK ? 0 : 1; });
}

bool audio_unload() { return release_for_unload(audio); }

#ifdef _WIN32
void audio_detach() { release_for_detach(audio); }
#endif

}  // namespace player
