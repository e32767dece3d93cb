/*
 * plugin_binding.h: the binding between a script host and the pelmark32 / darvion32 plug-ins.
 *
 * This header is all a host writer needs; it depends on nothing but <stdint.h>.
 *
 * Loading
 *   The host loads the library, looks up DLL_Init and calls it once with the address of its
 *   context. DLL_Init registers the library's function list and returns 1. From then on the host
 *   calls the script functions by their plain exported names (no decoration).
 *
 * The context
 *   The library reads exactly one word of the context: word 15, a pointer to the services table.
 *   In a 32-bit build that is byte offset 60 (0x3C); in a 64-bit build byte offset 120.
 *   The rest of the context belongs to the host.
 *
 * The services table
 *   An array of pointer-sized entries. Four are used:
 *     index  1  register_functions(const char* function_list)                     result unused
 *     index  5  set_variable(const char* name, const char* value)                 result unused
 *     index 44  find_item(const char* group, const char* item, intptr_t unused)   -> handle
 *     index 51  trigger_item(intptr_t handle)                                     result unused
 *   32-bit: byte offsets 4, 20, 176, 204; every entry is stdcall.
 *   64-bit: byte offsets 8, 40, 352, 408; the platform's one calling convention.
 *   The library passes 0 as find_item's third argument and hands whatever find_item returns to
 *   trigger_item unchecked, so trigger_item must accept a handle for an item the host does not
 *   hold. set_variable must copy both texts before it returns. set_variable, find_item and
 *   trigger_item are called from the pull-down worker thread as well as from the host's thread,
 *   possibly at the same time: they must be thread-safe.
 *
 * Script functions
 *   int32_t FUNCTION(const ArgCell* cells): cell i holds argument i of the function's signature.
 *   An "S" argument is read from the cell's text, an "N" argument from its number.
 *   32-bit: ArgCell is 8 bytes {text at 0, number at 4}, the function is stdcall.
 *   64-bit: ArgCell is { const char* text; int32_t number; } with natural alignment: 16 bytes,
 *   text at 0, number at 8.
 *
 * What a careless host gets
 *   A script function called before DLL_Init (or after DLL_Init with a null context) does
 *   nothing and returns its failure value: 1, or 0 for DOPULLDOWN. The players' functions may be
 *   called from any thread: each player's calls come one after the other; a host service that
 *   calls the same player again from inside one of its calls gets 1. Unloading darvion32 with a
 *   file open ends the open graphs first. On Windows the detach runs under the loader lock,
 *   where ending a graph (which waits for its threads) is not allowed: each graph is handed to a
 *   thread of its own that ends it once FreeLibrary has returned, and its video window goes
 *   once the host's thread handles its window messages. Closing the players before the unload
 *   remains the way to release them at once.
 *
 * The function list
 *   Tokens separated by one or more blanks, alternating a function name and its signature:
 *   one letter per argument ("S" text, "N" number) or "0" for none.
 */
#ifndef PLUGIN_BINDING_H
#define PLUGIN_BINDING_H

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define PLUGIN_CALL __stdcall
#else
#define PLUGIN_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ArgCell {
    const char* text;
    int32_t number;
} ArgCell;

/* Indexes into the services table (array of pointer-sized entries). */
enum {
    PLUGIN_SERVICE_REGISTER_FUNCTIONS = 1,
    PLUGIN_SERVICE_SET_VARIABLE = 5,
    PLUGIN_SERVICE_FIND_ITEM = 44,
    PLUGIN_SERVICE_TRIGGER_ITEM = 51,
    PLUGIN_SERVICE_TABLE_MIN_ENTRIES = 52
};

/* Word index, in the host context, of the pointer to the services table. */
enum { PLUGIN_CONTEXT_SERVICES_WORD = 15, PLUGIN_CONTEXT_MIN_WORDS = 16 };

typedef void(PLUGIN_CALL* PluginRegisterFunctions)(const char* function_list);
typedef void(PLUGIN_CALL* PluginSetVariable)(const char* name, const char* value);
typedef intptr_t(PLUGIN_CALL* PluginFindItem)(const char* group, const char* item, intptr_t unused);
typedef void(PLUGIN_CALL* PluginTriggerItem)(intptr_t handle);

/* What the library exports. */
typedef int32_t(PLUGIN_CALL* PluginInit)(void* context);
typedef int32_t(PLUGIN_CALL* PluginFunction)(const ArgCell* cells);

#ifdef __cplusplus
}
#endif

#endif
