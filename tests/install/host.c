/* A host of its own, built only from the installed header: loads the installed pelmark32, runs one
 * soft pull-down job and waits for its end as a script host would (through the items it triggers).
 * usage: host [LIBRARY] IN OUT (without LIBRARY, the one the build found); exit 0 when the job finished. */
#define _POSIX_C_SOURCE 200809L
#include <plugin_binding.h>

#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

enum { ITEM_CALL = 1, ITEM_TIMER_OFF = 2 };

static char function_list[1024];
static char last_report[2048];
static atomic_int job_ended;

static void PLUGIN_CALL register_functions(const char* list) {
    snprintf(function_list, sizeof function_list, "%s", list);
}

static void PLUGIN_CALL set_variable(const char* name, const char* value) {
    if (strcmp(name, "pelmark.report") == 0) snprintf(last_report, sizeof last_report, "%s", value);
    printf("%s = \"%s\"\n", name, value);
}

static intptr_t PLUGIN_CALL find_item(const char* group, const char* item, intptr_t unused) {
    (void)unused;
    if (strcmp(group, "pelmark") != 0) return 0;
    if (strcmp(item, "pulldown_call") == 0) return ITEM_CALL;
    if (strcmp(item, "pulldown_timer_off") == 0) return ITEM_TIMER_OFF;
    return 0;
}

static void PLUGIN_CALL trigger_item(intptr_t handle) {
    if (handle == ITEM_TIMER_OFF) atomic_store(&job_ended, 1);
}

static PluginFunction lookup(void* library, const char* name) {
    PluginFunction f = (PluginFunction)dlsym(library, name);
    if (!f) fprintf(stderr, "host: no %s: %s\n", name, dlerror());
    return f;
}

int main(int argc, char** argv) {
#ifdef INSTALLED_PELMARK32
    if (argc == 3) {
        static char* with_library[4];
        with_library[0] = argv[0];
        with_library[1] = INSTALLED_PELMARK32;
        with_library[2] = argv[1];
        with_library[3] = argv[2];
        argv = with_library;
        argc = 4;
    }
#endif
    if (argc != 4) {
        fputs("usage: host [LIBRARY] IN OUT\n", stderr);
        return 2;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "host: %s\n", dlerror());
        return 1;
    }
    void* services[PLUGIN_SERVICE_TABLE_MIN_ENTRIES] = {0};
    services[PLUGIN_SERVICE_REGISTER_FUNCTIONS] = (void*)register_functions;
    services[PLUGIN_SERVICE_SET_VARIABLE] = (void*)set_variable;
    services[PLUGIN_SERVICE_FIND_ITEM] = (void*)find_item;
    services[PLUGIN_SERVICE_TRIGGER_ITEM] = (void*)trigger_item;
    void* context[PLUGIN_CONTEXT_MIN_WORDS] = {0};
    context[PLUGIN_CONTEXT_SERVICES_WORD] = services;

    PluginInit init = (PluginInit)dlsym(library, "DLL_Init");
    PluginFunction setpulldown = lookup(library, "SETPULLDOWN"), dopulldown = lookup(library, "DOPULLDOWN"),
                   getpulldownpos = lookup(library, "GETPULLDOWNPOS");
    if (!init || !setpulldown || !dopulldown || !getpulldownpos) return 1;
    if (init(context) != 1 || strncmp(function_list, "SETPULLDOWN SSSNNNNN ", 21) != 0) {
        fprintf(stderr, "host: DLL_Init registered \"%s\"\n", function_list);
        return 1;
    }

    /* 29.97 with soft pull-down, new time codes and progressive_sequence cleared. */
    /* plughost's main job: soft 3:2 to 29.97, new time codes, progressive_sequence cleared and every
     * picture's progressive_frame set, as film is. */
    ArgCell set[8] = {{argv[2], 0}, {argv[3], 0}, {"29.97", 0}, {0, 0}, {0, 0}, {0, 1}, {0, 2}, {0, 1}};
    ArgCell start[3] = {{0, 0}, {0, 0}, {0, 1}};
    setpulldown(set);
    if (dopulldown(start) != 1) {
        fputs("host: DOPULLDOWN started no job\n", stderr);
        return 1;
    }
    const struct timespec tick = {0, 10 * 1000 * 1000};
    for (int waited = 0; !atomic_load(&job_ended); ++waited) {
        if (waited == 6000) {
            fputs("host: the job did not end within a minute\n", stderr);
            return 1;
        }
        nanosleep(&tick, NULL);
    }
    ArgCell results[1] = {{0, 0}};
    getpulldownpos(results);
    fflush(stdout);
    return strncmp(last_report, "Process finished after", 22) == 0 ? 0 : 1;
}
