// A scriptable stand-in for COM and the filter graph, for tests of the code that drives them.
//
// While a Session lives, CoInitialize, CoUninitialize and CoCreateInstance go to it, and
// CoCreateInstance(CLSID_FilterGraph) gives a fake graph whose every interface (each its own
// object, so that a log line names the interface it was called through) answers from the
// session's script and logs the call. Getters write their out-value whatever result they
// return (unless listed in no_out_value), so a test can prove that a caller ignores values
// that came with a result other than S_OK. Setters that succeed update the script's values
// (Run/Pause/Stop the state, put_CurrentPosition the position, put_Volume the volume).
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/com/dshow.h"

namespace fake {

struct Script {
    HRESULT co_initialize = S_OK;
    HRESULT co_create_instance = S_OK;  // a success code other than S_OK still hands out a graph
    // QueryInterface result by the name of the interface asked for ("IBasicVideo2"); S_OK when
    // absent. A success code hands out the interface, a failure code a null pointer.
    std::map<std::string, HRESULT> query;
    // Result by "Interface::Method" of the interface called through ("IMediaPosition::get_Duration");
    // for IBasicVideo2 the IBasicVideo name applies too. S_OK when absent.
    std::map<std::string, HRESULT> results;
    std::set<std::string> no_out_value;  // "Interface::Method" getters that write nothing

    REFTIME duration = 0;
    REFTIME position = 0;
    REFTIME avg_time_per_frame = 0;
    LONG video_width = 0;
    LONG video_height = 0;
    LONG aspect_x = 0;
    LONG aspect_y = 0;
    LONG volume = 0;
    OAFilterState state = State_Stopped;
    LONG event_code = 0;
};

struct Call {
    int graph;         // 0 for the COM runtime, else the graph's number (1 for the first created)
    std::string text;  // e.g. "IGraphBuilder::QueryInterface(IID_IMediaPosition)"
};

class Session {
public:
    Session();   // routes COM to this session (one session at a time)
    ~Session();  // restores the built-in COM runtime
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Script script;
    std::vector<Call> log;

    std::vector<std::string> calls() const;          // every call's text, in order
    std::vector<std::string> calls_of(int graph) const;  // one graph's calls
    void clear_log() { log.clear(); }

    int graphs_created() const;
    // Graph number graph's own script (1 for the first created): a copy of the shared script made
    // on first use, answering for that graph alone from then on. Without it every graph shares
    // `script`.
    Script& script_of(int graph);
    int live_references() const;              // references held on all fake graphs together
    std::u16string last_render_path;          // the wide path of the last RenderFile

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A GUID by its published name ("IID_IBasicVideo2"), or in braces when it has none.
std::string guid_name(const GUID& guid);

}  // namespace fake
