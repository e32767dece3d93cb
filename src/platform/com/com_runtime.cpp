// COM where the system has none: per-thread initialisation counting and class creation through a registry.
#include "platform/com/com_runtime.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::com {

namespace {

// The first successful CoInitialize of a thread returns S_OK, later ones S_FALSE; every
// successful call needs its own CoUninitialize.
thread_local int thread_depth = 0;

// Holds at most one entry per class, since replace overwrites in place; every access to entries
// takes lock.
struct Registry {
    struct Entry {
        CLSID clsid;
        ClassFactory factory;
    };
    std::mutex lock;
    std::vector<Entry> entries;

    // Returns the factory by value, so create_instance calls it with the lock released and a
    // factory may itself use the registry without deadlock.
    ClassFactory find(const CLSID& clsid) {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& e : entries)
            if (e.clsid == clsid) return e.factory;
        return nullptr;
    }
    ClassFactory replace(const CLSID& clsid, ClassFactory factory) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            if (!(it->clsid == clsid)) continue;
            ClassFactory old = it->factory;
            if (factory)
                it->factory = factory;
            else
                entries.erase(it);
            return old;
        }
        if (factory) entries.push_back({clsid, factory});
        return nullptr;
    }
};

// Built on first use, so a class registered from another file's static initialiser finds the
// registry ready.
Registry& registry() {
    static Registry r;
    return r;
}

struct BuiltinRuntime final : Runtime {
    HRESULT initialize(LPVOID reserved) override {
        if (reserved) return E_INVALIDARG;
        // The count before the increment decides: depth 0 gives S_OK and becomes 1, depth 1 gives
        // S_FALSE and becomes 2.
        return thread_depth++ == 0 ? S_OK : S_FALSE;
    }
    void uninitialize() override {
        // A surplus call is ignored; a negative depth would make the next initialize answer
        // S_FALSE.
        if (thread_depth > 0) --thread_depth;
    }
    HRESULT create_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (thread_depth == 0) return CO_E_NOTINITIALIZED;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (!(context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
        ClassFactory factory = registry().find(clsid);
        if (!factory) return REGDB_E_CLASSNOTREG;
        return factory(iid, object);
    }
};

BuiltinRuntime builtin_runtime;
std::atomic<Runtime*> current_runtime{nullptr};

// The pointer is loaded once, so the null test and the use see the same runtime even if another
// thread installs one in between.
Runtime& runtime() {
    Runtime* r = current_runtime.load();
    return r ? *r : builtin_runtime;
}

}  // namespace

ClassFactory register_class(const CLSID& clsid, ClassFactory factory) { return registry().replace(clsid, factory); }

// The pointer is not owned: the runtime must stay alive until another is installed.
Runtime* install_runtime(Runtime* r) { return current_runtime.exchange(r); }

int initialisation_depth() { return thread_depth; }

}  // namespace platform::com

HRESULT CoInitialize(LPVOID reserved) { return platform::com::runtime().initialize(reserved); }

void CoUninitialize() { platform::com::runtime().uninitialize(); }

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) {
    return platform::com::runtime().create_instance(clsid, outer, context, iid, object);
}

BSTR SysAllocString(const WCHAR* text) {
    if (!text) return nullptr;
    size_t n = 0;
    while (text[n]) ++n;
    // For "abc" this is 4 + 4 * 2 = 12 bytes: the length 6, three units and the terminator. The
    // caller gets the address 4 bytes in.
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (n + 1) * sizeof(WCHAR)));
    if (!block) return nullptr;
    block[0] = static_cast<uint32_t>(n * sizeof(WCHAR));
    auto* units = reinterpret_cast<WCHAR*>(block + 1);
    std::memcpy(units, text, (n + 1) * sizeof(WCHAR));
    return units;
}

// Steps back over the length to the address malloc gave, so text must be the start of a string
// from SysAllocString.
void SysFreeString(BSTR text) {
    if (text) std::free(reinterpret_cast<uint32_t*>(text) - 1);
}

UINT SysStringLen(BSTR text) {
    return text ? reinterpret_cast<const uint32_t*>(text)[-1] / sizeof(WCHAR) : 0;
}
