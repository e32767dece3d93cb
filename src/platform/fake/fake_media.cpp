/*
 * Stands in for COM and the filter graph: while a Session exists it is the installed runtime, and
 * CoCreateInstance builds Graph objects that log their calls and answer from a Script. A graph
 * holds one Part per interface, each with its own reference count. A method usually logs itself,
 * writes its out value unless the script withholds it, and returns the scripted result or S_OK.
 * Counts reaching zero free nothing: the Session owns the graphs until it ends. Parts reach log
 * and script through the one current Session, so no interface pointer may be used after it.
 */
#include "platform/fake/fake_media.h"

#include <cstdio>
#include <stdexcept>

#include "platform/com/com_runtime.h"
#include "platform/com/unknown.h"

namespace fake {

namespace {

struct NamedGuid {
    const GUID* guid;
    const char* name;
};

// These names appear in the log and, without "IID_", as the keys of scripted query results. A GUID
// left out of the table shows up in both as its hex form.
const NamedGuid known_guids[] = {
    {&IID_IUnknown, "IID_IUnknown"},           {&CLSID_FilterGraph, "CLSID_FilterGraph"},
    {&IID_IGraphBuilder, "IID_IGraphBuilder"}, {&IID_IMediaControl, "IID_IMediaControl"},
    {&IID_IMediaEvent, "IID_IMediaEvent"},     {&IID_IMediaPosition, "IID_IMediaPosition"},
    {&IID_IVideoWindow, "IID_IVideoWindow"},   {&IID_IBasicVideo, "IID_IBasicVideo"},
    {&IID_IBasicVideo2, "IID_IBasicVideo2"},   {&IID_IBasicAudio, "IID_IBasicAudio"},
};

// The result is cut at 255 characters, so texts of free length, such as paths and captions, are
// joined as strings outside it.
std::string format(const char* f, auto... values) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, f, values...);
    return buffer;
}

std::string quoted(const WCHAR* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const WCHAR* p = text; *p; ++p) out += *p >= 0x20 && *p < 0x7F ? std::string(1, char(*p)) : format("\\u%04X", unsigned(*p));
    return out + "\"";
}

// Not owned. Set by the Session constructor and cleared by its destructor, which is how a second
// session at the same time is noticed.
Session* current = nullptr;

Session& session() {
    if (!current) throw std::logic_error("fake COM used without a session");
    return *current;
}

struct Graph;

// One interface of a fake graph.
template <class I>
struct Part : I {
    using Interface = I;
    // The graph that contains this part; bind sets it, and every logged call needs it.
    Graph* graph = nullptr;
    const char* name = "";
    // Starts at 0, unlike RefCounted, because the graph owns the part; give adds the reference
    // that goes to a caller.
    platform::com::ReferenceCount references{0};

    // The members from here on are defined below Graph, whose fields they use.
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;

    void log(const std::string& what);
    Script& script();
    HRESULT result(const char* method);
    bool writes(const char* method);
};

struct GraphBuilder final : Part<IGraphBuilder> {
    HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) override {
        log(std::string("RenderFile(") + quoted(file) + ", " + quoted(play_list) + ")");
        // Recorded before the result is looked up, so a render scripted to fail still leaves its
        // path. A null file is stored as an empty path.
        session().last_render_path = file ? std::u16string(file) : std::u16string();
        return result("RenderFile");
    }
};

struct MediaControl final : Part<IMediaControl> {
    // Any success code moves the state, S_FALSE included; a scripted failure leaves it as it was.
    HRESULT transport(const char* method, OAFilterState next) {
        log(method);
        HRESULT hr = result(method);
        if (SUCCEEDED(hr)) script().state = next;
        return hr;
    }
    HRESULT Run() override { return transport("Run", State_Running); }
    HRESULT Pause() override { return transport("Pause", State_Paused); }
    HRESULT Stop() override { return transport("Stop", State_Stopped); }
    HRESULT GetState(LONG timeout_ms, OAFilterState* state) override {
        log(format("GetState(%d)", int(timeout_ms)));
        // The out value and the result are scripted independently: a GetState set to return
        // VFW_S_STATE_INTERMEDIATE or an error still writes the state unless the script withholds
        // it. The timeout is logged and never waited for.
        if (state && writes("GetState")) *state = script().state;
        return result("GetState");
    }
};

struct MediaEvent final : Part<IMediaEvent> {
    HRESULT WaitForCompletion(LONG timeout_ms, LONG* event_code) override {
        log(format("WaitForCompletion(%d)", int(timeout_ms)));
        if (event_code && writes("WaitForCompletion")) *event_code = script().event_code;
        return result("WaitForCompletion");
    }
};

struct MediaPosition final : Part<IMediaPosition> {
    HRESULT get_Duration(REFTIME* length) override {
        log("get_Duration");
        if (length && writes("get_Duration")) *length = script().duration;
        return result("get_Duration");
    }
    HRESULT put_CurrentPosition(REFTIME time) override {
        log(format("put_CurrentPosition(%f)", time));
        HRESULT hr = result("put_CurrentPosition");
        // Stricter than transport: a scripted S_FALSE leaves the old position, which
        // get_CurrentPosition then reports.
        if (hr == S_OK) script().position = time;
        return hr;
    }
    HRESULT get_CurrentPosition(REFTIME* time) override {
        log("get_CurrentPosition");
        if (time && writes("get_CurrentPosition")) *time = script().position;
        return result("get_CurrentPosition");
    }
};

struct VideoWindow final : Part<IVideoWindow> {
    // text carries the arguments for the log, while method is the bare name under which the script
    // keeps the result.
    HRESULT call(const std::string& text, const char* method) {
        log(text);
        return result(method);
    }
    HRESULT put_Caption(BSTR caption) override { return call("put_Caption(" + quoted(caption) + ")", "put_Caption"); }
    HRESULT put_WindowStyle(LONG style) override {
        // Eight hex digits keep the style bits readable: WS_CHILD with WS_VISIBLE is logged as
        // 0x50000000.
        return call(format("put_WindowStyle(0x%08X)", unsigned(style)), "put_WindowStyle");
    }
    HRESULT put_Visible(LONG visible) override { return call(format("put_Visible(%d)", int(visible)), "put_Visible"); }
    HRESULT put_Owner(OAHWND owner) override { return call(format("put_Owner(%lld)", (long long)owner), "put_Owner"); }
    HRESULT put_MessageDrain(OAHWND drain) override {
        return call(format("put_MessageDrain(%lld)", (long long)drain), "put_MessageDrain");
    }
    HRESULT SetWindowForeground(LONG focus) override {
        return call(format("SetWindowForeground(%d)", int(focus)), "SetWindowForeground");
    }
    HRESULT put_FullScreenMode(LONG full_screen) override {
        return call(format("put_FullScreenMode(%d)", int(full_screen)), "put_FullScreenMode");
    }
    HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) override {
        return call(format("SetWindowPosition(%d, %d, %d, %d)", int(left), int(top), int(width), int(height)),
                    "SetWindowPosition");
    }
};

// Serves IBasicVideo and IBasicVideo2 with the same bodies; the name bound to each part keeps
// their log entries apart. The base depends on I, so its members are found only through this->.
template <class I>
struct BasicVideoMethods : Part<I> {
    HRESULT get_AvgTimePerFrame(REFTIME* time_per_frame) override {
        this->log("get_AvgTimePerFrame");
        if (time_per_frame && this->writes("get_AvgTimePerFrame")) *time_per_frame = this->script().avg_time_per_frame;
        return this->result("get_AvgTimePerFrame");
    }
    HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) override {
        this->log(format("SetSourcePosition(%d, %d, %d, %d)", int(left), int(top), int(width), int(height)));
        return this->result("SetSourcePosition");
    }
    HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) override {
        this->log(format("SetDestinationPosition(%d, %d, %d, %d)", int(left), int(top), int(width), int(height)));
        return this->result("SetDestinationPosition");
    }
    HRESULT GetVideoSize(LONG* width, LONG* height) override {
        this->log("GetVideoSize");
        // Both pointers are needed: with either one null, neither value is written.
        if (width && height && this->writes("GetVideoSize")) {
            *width = this->script().video_width;
            *height = this->script().video_height;
        }
        return this->result("GetVideoSize");
    }
};

struct BasicVideo final : BasicVideoMethods<IBasicVideo> {};

struct BasicVideo2 final : BasicVideoMethods<IBasicVideo2> {
    HRESULT GetPreferredAspectRatio(LONG* aspect_x, LONG* aspect_y) override {
        log("GetPreferredAspectRatio");
        if (aspect_x && aspect_y && writes("GetPreferredAspectRatio")) {
            *aspect_x = script().aspect_x;
            *aspect_y = script().aspect_y;
        }
        return result("GetPreferredAspectRatio");
    }
};

struct BasicAudio final : Part<IBasicAudio> {
    HRESULT put_Volume(LONG volume) override {
        log(format("put_Volume(%d)", int(volume)));
        HRESULT hr = result("put_Volume");
        // As with the position, only S_OK stores the value, so a later get_Volume shows whether
        // the change was accepted.
        if (hr == S_OK) script().volume = volume;
        return hr;
    }
    HRESULT get_Volume(LONG* volume) override {
        log("get_Volume");
        if (volume && writes("get_Volume")) *volume = script().volume;
        return result("get_Volume");
    }
};

// The parts live inside the graph and point back to it, so a Graph must stay at one address. State
// keeps each behind a unique_ptr, which lets its vector grow without moving them.
struct Graph {
    int number = 0;
    std::unique_ptr<Script> own_script;  // null: the session's shared script
    GraphBuilder builder;
    MediaControl control;
    MediaEvent event;
    MediaPosition position;
    VideoWindow window;
    BasicVideo video;
    BasicVideo2 video2;
    BasicAudio audio;

    // Each name is the first half of the log text and of the script keys, as in
    // "IMediaControl::Run"; changing one breaks scripts that use it.
    explicit Graph(int n) : number(n) {
        bind(builder, "IGraphBuilder");
        bind(control, "IMediaControl");
        bind(event, "IMediaEvent");
        bind(position, "IMediaPosition");
        bind(window, "IVideoWindow");
        bind(video, "IBasicVideo");
        bind(video2, "IBasicVideo2");
        bind(audio, "IBasicAudio");
    }
    template <class P>
    void bind(P& part, const char* name) {
        part.graph = this;
        part.name = name;
    }
    // Sums the separate counts of the parts, since a reference taken on one interface is given
    // back on that same interface.
    int references() const {
        return static_cast<int>(builder.references.value() + control.references.value() + event.references.value() +
                                position.references.value() + window.references.value() + video.references.value() +
                                video2.references.value() + audio.references.value());
    }
    // Hands out the part for iid, as the interface it implements, with one reference; or null.
    template <class P>
    static void* give(P& part) {
        part.references.add();
        // Converted to the interface before it becomes void*, because the caller turns the void*
        // back into that interface and not into the part's own class.
        return static_cast<typename P::Interface*>(&part);
    }
    void* find_interface(REFIID iid) {
        // IUnknown is always the builder part, so asking any interface of a graph for IUnknown
        // gives the same address, as COM's identity rule demands.
        if (iid == IID_IUnknown || iid == IID_IGraphBuilder) return give(builder);
        if (iid == IID_IMediaControl) return give(control);
        if (iid == IID_IMediaEvent) return give(event);
        if (iid == IID_IMediaPosition) return give(position);
        if (iid == IID_IVideoWindow) return give(window);
        if (iid == IID_IBasicVideo) return give(video);
        if (iid == IID_IBasicVideo2) return give(video2);
        if (iid == IID_IBasicAudio) return give(audio);
        return nullptr;
    }
};

// The reference is writable: what Run or put_Volume stores on a graph without its own script goes
// into the session's script and is seen by every other graph that shares it.
template <class I>
Script& Part<I>::script() {
    return graph->own_script ? *graph->own_script : session().script;
}

template <class I>
void Part<I>::log(const std::string& what) {
    session().log.push_back({graph->number, std::string(name) + "::" + what});
}

template <class I>
HRESULT Part<I>::result(const char* method) {
    const auto& results = script().results;
    auto it = results.find(std::string(name) + "::" + method);
    // A result scripted for IBasicVideo also serves IBasicVideo2: GetVideoSize on the latter first
    // looks for "IBasicVideo2::GetVideoSize", then for "IBasicVideo::GetVideoSize". An entry under
    // its own name wins.
    if (it == results.end() && std::string(name) == "IBasicVideo2") it = results.find(std::string("IBasicVideo::") + method);
    return it == results.end() ? S_OK : it->second;
}

// Has no fallback as result has: to withhold an out value from IBasicVideo2, the script must list
// the method under that name.
template <class I>
bool Part<I>::writes(const char* method) {
    return !script().no_out_value.count(std::string(name) + "::" + method);
}

// IID_IMediaEvent becomes "IMediaEvent"; a name without the prefix, such as a hex form, is kept
// whole.
std::string interface_name(REFIID iid) {
    std::string n = guid_name(iid);
    return n.rfind("IID_", 0) == 0 ? n.substr(4) : n;
}

// Looked up by the interface asked for, not by the one that is asked, so an entry applies to
// queries from every part of the graph.
HRESULT scripted_query(const Script& script, REFIID iid) {
    const auto& query = script.query;
    auto it = query.find(interface_name(iid));
    return it == query.end() ? S_OK : it->second;
}

// A scripted failure returns with *object null and no count changed. On success the new reference
// belongs to the part handed out, not to this one, and a scripted success code other than S_OK is
// passed on.
template <class I>
HRESULT Part<I>::QueryInterface(REFIID iid, void** object) {
    log("QueryInterface(" + guid_name(iid) + ")");
    if (!object) return E_POINTER;
    *object = nullptr;
    HRESULT hr = scripted_query(script(), iid);
    if (FAILED(hr)) return hr;
    *object = graph->find_interface(iid);
    return *object ? hr : E_NOINTERFACE;
}

template <class I>
ULONG Part<I>::AddRef() {
    log("AddRef");
    return references.add();
}

template <class I>
ULONG Part<I>::Release() {
    log("Release");
    bool last = false;
    // last is ignored, since the graph owns the part. A Release too many is still logged and
    // returns 0, because the count stops there.
    return references.release(last);
}

}  // namespace

struct Session::State final : platform::com::Runtime {
    Session* owner = nullptr;
    platform::com::Runtime* previous = nullptr;
    // Graphs stay here after their last Release, so their counts and numbers remain available to
    // the end of the session.
    std::vector<std::unique_ptr<Graph>> graphs;

    HRESULT initialize(LPVOID reserved) override {
        // Number 0 marks calls to COM itself; graphs are numbered from 1.
        owner->log.push_back({0, reserved ? "CoInitialize(non-null)" : "CoInitialize(null)"});
        return owner->script.co_initialize;
    }
    void uninitialize() override { owner->log.push_back({0, "CoUninitialize"}); }
    HRESULT create_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) override {
        owner->log.push_back({0, "CoCreateInstance(" + guid_name(clsid) + ", " + (outer ? "outer" : "null") + ", " +
                                     std::to_string(context) + ", " + guid_name(iid) + ")"});
        if (!object) return E_POINTER;
        *object = nullptr;
        // Uses the session's script, as the graph doesn't exist yet and can't have one of its own.
        HRESULT hr = owner->script.co_create_instance;
        if (FAILED(hr)) return hr;
        if (!(clsid == CLSID_FilterGraph)) return REGDB_E_CLASSNOTREG;
        // Built before the interface is looked up, so a request for an unknown interface fails
        // with E_NOINTERFACE but still counts as a graph. The first reference comes from
        // find_interface directly: no QueryInterface is logged and the script's query entries are
        // not consulted.
        graphs.push_back(std::make_unique<Graph>(int(graphs.size()) + 1));
        *object = graphs.back()->find_interface(iid);
        return *object ? hr : E_NOINTERFACE;
    }
};

Session::Session() : state_(std::make_unique<State>()) {
    // Checked before anything is changed, so a refused second session leaves the running one in
    // place.
    if (current) throw std::logic_error("one fake COM session at a time");
    state_->owner = this;
    current = this;
    state_->previous = platform::com::install_runtime(state_.get());
}

Session::~Session() {
    // Put back before state_ is destroyed, so the entry points never lead to a dead runtime.
    platform::com::install_runtime(state_->previous);
    current = nullptr;
}

std::vector<std::string> Session::calls() const {
    std::vector<std::string> out;
    for (const auto& c : log) out.push_back(c.text);
    return out;
}

// Keeps the order of the log; graph 0 selects the calls to COM itself.
std::vector<std::string> Session::calls_of(int graph) const {
    std::vector<std::string> out;
    for (const auto& c : log)
        if (c.graph == graph) out.push_back(c.text);
    return out;
}

int Session::graphs_created() const { return int(state_->graphs.size()); }

Script& Session::script_of(int graph) {
    if (graph < 1 || graph > int(state_->graphs.size())) throw std::out_of_range("no such fake graph");
    Graph& g = *state_->graphs[size_t(graph) - 1];
    // The first request copies the session's script as it stands, including any state, position
    // and volume stored so far. From then on the graph follows its copy, and changes to the shared
    // script no longer reach it.
    if (!g.own_script) g.own_script = std::make_unique<Script>(script);
    return *g.own_script;
}

// Zero means that each reference handed out by any graph has been released, so a test can use it
// to find leaks.
int Session::live_references() const {
    int n = 0;
    for (const auto& g : state_->graphs) n += g->references();
    return n;
}

// Compares by value, so a copy of a known GUID is named too.
std::string guid_name(const GUID& guid) {
    for (const auto& k : known_guids)
        if (*k.guid == guid) return k.name;
    return format("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(guid.Data1), unsigned(guid.Data2),
                  unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4],
                  guid.Data4[5], guid.Data4[6], guid.Data4[7]);
}

}  // namespace fake
