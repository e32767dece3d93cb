// Our COM runtime's own controls: the class registry that CoCreateInstance dispatches to, and a
// replaceable runtime so that a test can stand in for COM as a whole.
#pragma once

#include "platform/com/com.h"

namespace platform::com {

// Creates a new object of one class and hands out the interface asked for (one reference).
using ClassFactory = HRESULT (*)(REFIID iid, void** object);

// Gives a class its factory and returns the factory it had (null if none). A null factory
// unregisters the class. The media backend registers its classes itself
// (platform::register_media_classes).
ClassFactory register_class(const CLSID& clsid, ClassFactory factory);

// The three entry points, as one replaceable unit.
struct Runtime {
    virtual HRESULT initialize(LPVOID reserved) = 0;
    virtual void uninitialize() = 0;
    virtual HRESULT create_instance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* object) = 0;

protected:
    ~Runtime() = default;
};

// Routes CoInitialize, CoUninitialize and CoCreateInstance to runtime (null: the built-in one)
// and returns the runtime that was installed before (null when it was the built-in one).
Runtime* install_runtime(Runtime* runtime);

// How many successful CoInitialize calls of the calling thread the built-in runtime still
// holds (each CoUninitialize undoes one).
int initialisation_depth();

}  // namespace platform::com
