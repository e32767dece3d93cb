/*
 * Plays the host for a loaded library. Plugin::load opens it and passes DLL_Init a context whose
 * service table leads back to four callbacks here, then parses the function list registered during
 * that call. The callbacks and the Host methods meet in one process-wide State guarded by a single
 * non-recursive mutex. Registrations, variables and triggered items go through record, which logs
 * them, wakes waiters and calls the listener; finding an item only hands out a handle. Code
 * holding the mutex must release it before calling record.
 */
#include "hostemu.h"

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace hostemu {
namespace {

struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::map<std::string, std::string> variables;
    std::vector<Event> log;
    std::vector<std::string> items;  // handle - 1 indexes this
    std::function<void(const Event&)> listener;
    std::string loading;  // the library whose DLL_Init runs
    // Emptied before each DLL_Init, so a library that registers nothing gets an empty list, not
    // the one of the library loaded before it.
    std::string last_registered;
};

State& state() {
    static State s;
    return s;
}

void record(Event event) {
    State& s = state();
    // The listener is copied under the lock and called after it is released: a listener that asks
    // the host for a variable would otherwise deadlock on the same mutex.
    std::function<void(const Event&)> listener;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (event.kind == Event::Kind::variable) s.variables[event.name] = event.value;
        s.log.push_back(event);
        listener = s.listener;
    }
    s.changed.notify_all();
    if (listener) listener(event);
}

void PLUGIN_CALL register_functions(const char* list) {
    std::string text = list ? list : "";
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().last_registered = text;
    }
    record({Event::Kind::registered, state().loading, text});
}

void PLUGIN_CALL set_variable(const char* name, const char* value) {
    record({Event::Kind::variable, name ? name : "", value ? value : ""});
}

intptr_t PLUGIN_CALL find_item(const char* group, const char* item, intptr_t) {
    // A handle is the item's index plus one, so 0 is never a handle. The first name asked for gets
    // 1, the next new one 2, and asking for the first again gives 1. Unknown names are added, so
    // the search does not fail.
    std::string full = std::string(group ? group : "") + "." + (item ? item : "");
    std::lock_guard<std::mutex> lock(state().mutex);
    auto& items = state().items;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == full) return static_cast<intptr_t>(i + 1);
    items.push_back(full);
    return static_cast<intptr_t>(items.size());
}

void PLUGIN_CALL trigger_item(intptr_t handle) {
    // Copied out under the lock, because record takes the same mutex and must run after the inner
    // block ends.
    std::string name;
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        auto& items = state().items;
        if (handle < 1 || static_cast<size_t>(handle) > items.size()) return;  // not an item we hold
        name = items[static_cast<size_t>(handle) - 1];
    }
    record({Event::Kind::item, name, ""});
}

// Both arrays are static, so the pointers a library receives stay valid after context returns, and
// entries not filled there are null.
void* services_table[PLUGIN_SERVICE_TABLE_MIN_ENTRIES + 12];
void* context_words[PLUGIN_CONTEXT_MIN_WORDS + 16];

void* symbol(void* module, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    return dlsym(module, name);
#endif
}

}  // namespace

Host& Host::instance() {
    static Host host;
    return host;
}

void* Host::context() {
    services_table[PLUGIN_SERVICE_REGISTER_FUNCTIONS] = reinterpret_cast<void*>(&register_functions);
    services_table[PLUGIN_SERVICE_SET_VARIABLE] = reinterpret_cast<void*>(&set_variable);
    services_table[PLUGIN_SERVICE_FIND_ITEM] = reinterpret_cast<void*>(&find_item);
    services_table[PLUGIN_SERVICE_TRIGGER_ITEM] = reinterpret_cast<void*>(&trigger_item);
    context_words[PLUGIN_CONTEXT_SERVICES_WORD] = services_table;
    return context_words;
}

std::string Host::variable(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().variables.find(name);
    return it == state().variables.end() ? std::string() : it->second;
}

bool Host::has_variable(const std::string& name) const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().variables.count(name) != 0;
}

std::vector<Event> Host::events() const { return events_since(0); }

std::vector<Event> Host::events_since(size_t index) const {
    std::lock_guard<std::mutex> lock(state().mutex);
    const auto& log = state().log;
    // An index past the end can be left over from before a clear; adding it to begin() would be
    // undefined.
    if (index >= log.size()) return {};
    return std::vector<Event>(log.begin() + static_cast<std::ptrdiff_t>(index), log.end());
}

size_t Host::event_count() const {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().log.size();
}

bool Host::wait_for_item(const std::string& item, size_t from, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(state().mutex);
    // The log is searched from the given index before any waiting, so an item triggered before
    // this call still counts. Take event_count before the action that triggers the item.
    return state().changed.wait_for(lock, timeout, [&] {
        const auto& log = state().log;
        for (size_t i = from; i < log.size(); ++i)
            if (log[i].kind == Event::Kind::item && log[i].name == item) return true;
        return false;
    });
}

void Host::clear() {
    std::lock_guard<std::mutex> lock(state().mutex);
    // Items stay, since libraries may still hold their handles; the listener stays too.
    state().variables.clear();
    state().log.clear();
}

void Host::set_listener(std::function<void(const Event&)> listener) {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().listener = std::move(listener);
}

bool parse_function_list(const std::string& list, std::map<std::string, std::string>& out) {
    std::istringstream in(list);
    std::string name, signature;
    out.clear();
    // "Foo SN Bar 0" gives Foo the signature "SN" and Bar an empty one. An empty list is valid,
    // and a repeated name keeps its last signature.
    while (in >> name) {
        if (!(in >> signature)) return false;
        if (signature != "0" && signature.find_first_not_of("SN") != std::string::npos) return false;
        out[name] = signature == "0" ? "" : signature;
    }
    return true;
}

std::unique_ptr<Plugin> Plugin::load(const std::string& path, std::string& error) {
    // On each early return below, the destructor unloads whatever was opened.
    std::unique_ptr<Plugin> plugin(new Plugin);
#ifdef _WIN32
    plugin->module_ = reinterpret_cast<void*>(LoadLibraryA(path.c_str()));
    if (!plugin->module_) {
        error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
#else
    plugin->module_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!plugin->module_) {
        error = dlerror();
        return nullptr;
    }
#endif
    auto init = reinterpret_cast<PluginInit>(symbol(plugin->module_, "DLL_Init"));
    if (!init) {
        error = path + " exports no DLL_Init";
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        // Set before DLL_Init runs, because register_functions uses it as the name of the event it
        // logs.
        state().loading = path;
        state().last_registered.clear();
    }
    plugin->init_result_ = init(Host::instance().context());
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        plugin->function_list_ = state().last_registered;
    }
    if (!parse_function_list(plugin->function_list_, plugin->functions_)) {
        error = path + " registered a malformed function list";
        return nullptr;
    }
    return plugin;
}

Plugin::~Plugin() {
    if (!module_) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(module_));
#else
    dlclose(module_);
#endif
}

bool Plugin::has_function(const std::string& name) const { return functions_.count(name) != 0; }

PluginFunction Plugin::function(const std::string& name) const {
    return reinterpret_cast<PluginFunction>(symbol(module_, name.c_str()));
}

int32_t Plugin::call(const std::string& name, const std::vector<Arg>& args) const {
    PluginFunction fn = function(name);
    if (!fn) throw std::runtime_error("no exported function " + name);
    // One cell more than the arguments, empty text and 0, so that data() points at a real cell
    // even for a function that takes none.
    std::vector<ArgCell> cells(args.size() + 1, ArgCell{"", 0});
    for (size_t i = 0; i < args.size(); ++i) {
        cells[i].text = args[i].is_number ? "" : args[i].text.c_str();
        cells[i].number = args[i].number;
    }
    return fn(cells.data());
}

}  // namespace hostemu
