// A host for the plug-ins, built on the public binding alone: loads a library, gives it a context
// and the four services, keeps the variables it sets and logs every event in order.
// Used by the command-line host and by the tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "plugin_binding.h"

namespace hostemu {

struct Event {
    enum class Kind { registered, variable, item };
    Kind kind;
    std::string name;   // variable name, "group.item", or the library for a registration
    std::string value;  // variable value, or the function list
    bool operator==(const Event&) const = default;
};

// Shared by every library the process loads; the services are safe to call from any thread.
class Host {
public:
    static Host& instance();

    std::string variable(const std::string& name) const;  // "" when never set
    bool has_variable(const std::string& name) const;
    std::vector<Event> events() const;
    std::vector<Event> events_since(size_t index) const;
    size_t event_count() const;
    // Waits until "group.item" is triggered at an event index at or after from; false on timeout.
    bool wait_for_item(const std::string& item, size_t from, std::chrono::milliseconds timeout) const;
    void clear();
    // Called, outside the host's lock, after each event is recorded.
    void set_listener(std::function<void(const Event&)> listener);

    void* context();

private:
    Host() = default;
};

struct Arg {
    Arg(const char* t) : text(t) {}
    Arg(std::string t) : text(std::move(t)) {}
    Arg(int32_t n) : number(n), is_number(true) {}
    std::string text;
    int32_t number = 0;
    bool is_number = false;
};

class Plugin {
public:
    // Loads the library and calls DLL_Init; null with error set on failure.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string& error);
    ~Plugin();  // unloads the library

    int32_t init_result() const { return init_result_; }
    const std::string& function_list() const { return function_list_; }
    // Name to signature, from the registered function list.
    const std::map<std::string, std::string>& functions() const { return functions_; }
    bool has_function(const std::string& name) const;
    PluginFunction function(const std::string& name) const;  // null if not exported

    // Calls an exported function with arguments laid out as cells, in order. Texts stay alive
    // for the call. Throws std::runtime_error if the name is not exported.
    int32_t call(const std::string& name, const std::vector<Arg>& args = {}) const;

private:
    Plugin() = default;
    void* module_ = nullptr;
    int32_t init_result_ = 0;
    std::string function_list_;
    std::map<std::string, std::string> functions_;
};

// Splits a function list into name/signature pairs; false if it is malformed.
bool parse_function_list(const std::string& list, std::map<std::string, std::string>& out);

}  // namespace hostemu
