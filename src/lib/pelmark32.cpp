// pelmark32: the pull-down editor, the script check and the media probe (no aspect-ratio step).
#include "host/host.h"
#include "lib/export.h"
#include "probe/media_info.h"
#include "probe/script_check.h"
#include "pulldown/job.h"

namespace {

constexpr const char* function_list =
    "SETPULLDOWN SSSNNNNN DOPULLDOWN NNN CANCELPULLDOWN 0 GETPULLDOWNPOS N AVSERROR S DXGETINFO S";

int32_t probe_without_aspect(const ArgCell* cells) {
    return probe::get_media_info(cells, probe::AspectStep::off);
}

}  // namespace

PLUGIN_EXPORT int32_t PLUGIN_CALL DLL_Init(void* context) { return host::init(context, function_list); }

PLUGIN_EXPORT int32_t PLUGIN_CALL SETPULLDOWN(const ArgCell* c) { return lib::guarded(pulldown::set_pulldown, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DOPULLDOWN(const ArgCell* c) { return lib::guarded(pulldown::do_pulldown, c, 0); }
PLUGIN_EXPORT int32_t PLUGIN_CALL CANCELPULLDOWN(const ArgCell* c) { return lib::guarded(pulldown::cancel_pulldown, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL GETPULLDOWNPOS(const ArgCell* c) { return lib::guarded(pulldown::get_pulldown_pos, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL AVSERROR(const ArgCell* c) { return lib::guarded(probe::check_script, c); }
PLUGIN_EXPORT int32_t PLUGIN_CALL DXGETINFO(const ArgCell* c) { return lib::guarded(probe_without_aspect, c); }

#ifndef _WIN32
// The load and unload steps; on Windows the DLL entry point runs them.
namespace {
struct LibraryLifetime {
    LibraryLifetime() { pulldown::library_load(); }
    ~LibraryLifetime() { pulldown::library_unload(); }
} library_lifetime;
}  // namespace
#endif
