// The host binding: the stored context and the four host services.
#pragma once

#include <cstdint>

#include "plugin_binding.h"

namespace host {

// DLL_Init's steps: keep the context, register the function list, return 1. A null context
// registers nothing and leaves the library without one.
int32_t init(void* context, const char* function_list);

// True once DLL_Init has stored a context; until then the script functions do nothing.
bool has_context();

// Each call fetches the services table from the stored context afresh; without a context it does
// nothing (find_item returns 0).
void register_functions(const char* function_list);
void set_variable(const char* name, const char* value);
intptr_t find_item(const char* group, const char* item);
void trigger_item(intptr_t handle);

// find_item then trigger_item, the way the editor signals its host items.
void trigger(const char* group, const char* item);

}  // namespace host
