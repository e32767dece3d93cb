/*
 * Reaches the host's services through one stored context pointer. init() stores it, and each later
 * call goes through entry(), which finds the services table in the context and picks a function
 * pointer from it by index. Without a context or a table the call is dropped, so callers need no
 * test of their own.
 */
#include "host/host.h"

#include <atomic>
#include <cstddef>

namespace host {
namespace {

// The 32-bit layout is the host's contract; the 64-bit layout keeps the same word indexes.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(void*) == 4);
static_assert(sizeof(ArgCell) == 8 && offsetof(ArgCell, number) == 4);
// Indexes count pointers, not bytes: word 15 lies at byte 60 here and at byte 120 in the 64-bit
// layout.
static_assert(PLUGIN_CONTEXT_SERVICES_WORD * sizeof(void*) == 60);
static_assert(PLUGIN_SERVICE_REGISTER_FUNCTIONS * sizeof(void*) == 4);
static_assert(PLUGIN_SERVICE_SET_VARIABLE * sizeof(void*) == 20);
static_assert(PLUGIN_SERVICE_FIND_ITEM * sizeof(void*) == 176);
static_assert(PLUGIN_SERVICE_TRIGGER_ITEM * sizeof(void*) == 204);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
static_assert(sizeof(ArgCell) == 16 && offsetof(ArgCell, number) == 8);
static_assert(PLUGIN_CONTEXT_SERVICES_WORD * sizeof(void*) == 120);
#endif

// Written only by DLL_Init; the worker thread reads it too.
std::atomic<void*> stored_context{nullptr};

// The acquire load pairs with the release store in init(): a thread that sees the pointer also
// sees what was written before it was stored.
void* const* services() {
    auto* words = static_cast<void* const*>(stored_context.load(std::memory_order_acquire));
    return words ? static_cast<void* const*>(words[PLUGIN_CONTEXT_SERVICES_WORD]) : nullptr;
}

// Null without a context.
template <typename Fn>
Fn entry(int index) {
    void* const* table = services();
    return table ? reinterpret_cast<Fn>(table[index]) : nullptr;
}

}  // namespace

int32_t init(void* context, const char* function_list) {
    // Must come before the registration, which looks up its service through the stored context.
    stored_context.store(context, std::memory_order_release);
    register_functions(function_list);
    return 1;
}

bool has_context() { return stored_context.load(std::memory_order_acquire) != nullptr; }

void register_functions(const char* function_list) {
    if (auto fn = entry<PluginRegisterFunctions>(PLUGIN_SERVICE_REGISTER_FUNCTIONS)) fn(function_list);
}

void set_variable(const char* name, const char* value) {
    if (auto fn = entry<PluginSetVariable>(PLUGIN_SERVICE_SET_VARIABLE)) fn(name, value);
}

intptr_t find_item(const char* group, const char* item) {
    auto fn = entry<PluginFindItem>(PLUGIN_SERVICE_FIND_ITEM);
    return fn ? fn(group, item, 0) : 0;
}

void trigger_item(intptr_t handle) {
    if (auto fn = entry<PluginTriggerItem>(PLUGIN_SERVICE_TRIGGER_ITEM)) fn(handle);
}

void trigger(const char* group, const char* item) {
    // The handle is passed on untested, 0 included.
    trigger_item(find_item(group, item));
}

}  // namespace host
