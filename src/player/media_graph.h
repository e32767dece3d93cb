// The operations the video and audio players share: the player's record and its lock, opening a
// filter graph for a file and publishing its play state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <thread>

#include "graph/com_ref.h"
#include "graph/graph.h"
#include "platform/media.h"

namespace player {

// One interface of a player's record: the identifier asked for and the field that holds it.
struct InterfaceSlot {
    const IID* iid;
    void** field;
};

// The open steps after CoInitialize: create the graph manager into graph_builder, query each slot
// in order, render the file. False at the first step that fails; the caller's record then
// releases what it holds.
bool build_media_graph(graph::ComRef<IGraphBuilder>& graph_builder, std::initializer_list<InterfaceSlot> slots,
                       const graph::WidePath& path);

// CoInitialize(NULL) for the life of a player's record, balanced by one CoUninitialize on the same
// thread: a record closed on another thread (or by the unload) leaves the opening thread's
// apartment as it is rather than undo another thread's.
class PlayerCom {
public:
    PlayerCom() : initialised_(graph::initialise_com()), thread_(std::this_thread::get_id()) {}
    ~PlayerCom() {
        if (std::this_thread::get_id() == thread_) graph::release_com(initialised_);
    }
    PlayerCom(const PlayerCom&) = delete;
    PlayerCom& operator=(const PlayerCom&) = delete;
    // Gives up the pairing: the record's end makes no CoUninitialize.
    void abandon() { initialised_ = false; }

private:
    bool initialised_;
    std::thread::id thread_;
};

// A player: the record of its open graph, or none, and the lock that each of its script
// functions holds for the whole call, so that calls from several threads come one after the
// other. Never destroyed: the lock must outlive every call, the unload step included.
template <class Graph>
struct Player {
    std::mutex lock;
    // The thread inside a call: a host service that calls the same player again from inside that
    // call is refused instead of waiting for itself.
    std::atomic<std::thread::id> caller{};
    std::optional<Graph> graph;
};

template <class Graph>
Player<Graph>& player_of() {
    static auto* player = new Player<Graph>;
    return *player;
}

// Runs fn(graph) holding the player's lock; 1 without it when the calling thread is already in a
// call of this player.
template <class Graph, class Fn>
int32_t locked_call(Player<Graph>& player, Fn fn) {
    const std::thread::id self = std::this_thread::get_id();
    if (player.caller.load() == self) return 1;
    std::lock_guard<std::mutex> hold(player.lock);
    player.caller.store(self);
    struct Clear {
        std::atomic<std::thread::id>& caller;
        ~Clear() { caller.store(std::thread::id{}); }
    } clear{player.caller};
    return fn(player.graph);
}

// The unload step's release of one player: it waits for a call under way, within a bound (a call
// that never ends must not hang the unload), and ends the open graph, which stops it and ends
// every thread it runs. False when the call under way did not end in time.
template <class Graph>
bool release_for_unload(Player<Graph>& player) {
    // Polled rather than waited with a time limit: the lock stays a plain mutex.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!player.lock.try_lock()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    player.graph.reset();
    player.lock.unlock();
    return true;
}

#ifdef _WIN32
// Hands one reference to a thread of its own that runs the object's own Release: that thread runs
// none of this library's code, so it may run after the library is unmapped. False when no thread
// could be started; the reference is then kept.
bool release_on_own_thread(IUnknown* object);

// The detach of a Windows DLL runs under the loader lock, where no call may wait for a thread to
// end (its end needs the lock). Ending a graph stops it, and stopping ends its streaming threads.
// So the detach drops the references that are only counts on the graph manager and hands the
// last one to a thread of its own, which starts once the loader lock is free and ends the graph
// from outside this library. Nothing else runs under the lock: no transport call, no window call,
// no CoUninitialize. A player in a call on another thread is left alone: its lock is not waited
// for. The video window belongs to the graph; as with any window, its end is complete once the
// threads of it and of its owner handle their messages, which a desktop host's thread does.
template <class Graph>
void release_for_detach(Player<Graph>& player) {
    if (!player.lock.try_lock()) return;
    if (player.graph) {
        IGraphBuilder* last = player.graph->graph_builder.detach();
        player.graph->com.abandon();
        player.graph.reset();  // releases the other interfaces
        // Without a thread the graph is left to the process.
        if (last) release_on_own_thread(last);
    }
    player.lock.unlock();
}
#endif

// Publishes "Running", then the filter state ("Stopped", "Paused") and finally "Ended" when the
// completion event has come. A call that writes no out-value leaves "Running" standing and
// does not report "Ended".
void publish_play_state(IMediaControl* media_control, IMediaEvent* media_event, const char* name);

// get_Duration / get_CurrentPosition published with "%lf"; 0.000000 when the call wrote nothing.
void publish_duration(IMediaPosition* media_position, const char* name);
void publish_position(IMediaPosition* media_position, const char* name);

}  // namespace player
