// The DLLs as a Windows host sees them: loaded with LoadLibraryA, entries found by their plain
// names, called with the standard calling convention.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "binding_lists.h"
#include "hostemu.h"

namespace {

using namespace binding_lists;

std::string dll(const char* name) { return std::string(PLUGIN_DIR) + "\\" + name + ".dll"; }

// An export as the function type it has; GetProcAddress gives every export one type.
template <class Function>
Function entry(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Calls fn(argument) and returns how many bytes of arguments the callee left on the stack:
// 0 for the standard calling convention, 4 for a caller-cleans one. The stack is put back either way.
int leftover_bytes(void* fn, void* argument, int32_t& result) {
    uint32_t before, after;
    int32_t r;
    asm volatile(
        "movl %%esp, %0\n\t"
        "pushl %3\n\t"
        "call *%4\n\t"
        "movl %%esp, %1\n\t"
        "movl %0, %%esp\n\t"
        : "=&r"(before), "=&r"(after), "=a"(r)
        : "r"(argument), "r"(fn)
        : "ecx", "edx", "memory", "cc");
    result = r;
    return static_cast<int>(before - after);
}

class WindowsBinding : public ::testing::TestWithParam<Library> {};

TEST_P(WindowsBinding, InitRegistersTheExactListAndEveryNameIsExported) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll(GetParam().name), error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_EQ(plugin->init_result(), 1);
    EXPECT_EQ(plugin->function_list(), *GetParam().list);
    std::map<std::string, std::string> functions;
    ASSERT_TRUE(hostemu::parse_function_list(*GetParam().list, functions));
    for (const auto& [name, signature] : functions) EXPECT_TRUE(plugin->function(name)) << name;
}

TEST_P(WindowsBinding, NamesCarryNoDecoration) {
    HMODULE module = LoadLibraryA(dll(GetParam().name).c_str());
    ASSERT_TRUE(module);
    EXPECT_TRUE(GetProcAddress(module, "DLL_Init"));
    for (const char* decorated : {"DLL_Init@4", "_DLL_Init@4", "_DLL_Init"})
        EXPECT_FALSE(GetProcAddress(module, decorated)) << decorated;
    FreeLibrary(module);
}

// The callee removes its one 32-bit argument, for DLL_Init and for a script function alike.
TEST_P(WindowsBinding, EntriesUseTheStandardCallingConvention) {
    std::string error;
    auto plugin = hostemu::Plugin::load(dll(GetParam().name), error);
    ASSERT_TRUE(plugin) << error;
    HMODULE module = GetModuleHandleA((std::string(GetParam().name) + ".dll").c_str());
    ASSERT_TRUE(module);
    int32_t result = 0;
    void* init = reinterpret_cast<void*>(GetProcAddress(module, "DLL_Init"));
    EXPECT_EQ(leftover_bytes(init, hostemu::Host::instance().context(), result), 0);
    EXPECT_EQ(result, 1);
    // DX_SARDISPLAY / GETPULLDOWNPOS read numbers only; no media or job is touched.
    const char* fn = std::string(GetParam().name) == "pelmark32" ? "GETPULLDOWNPOS" : "DX_SARDISPLAY";
    ArgCell cells[3] = {{"", 16}, {"", 9}, {"", 0}};
    EXPECT_EQ(leftover_bytes(reinterpret_cast<void*>(GetProcAddress(module, fn)), cells, result), 0) << fn;
}

// Before DLL_Init each script function does nothing and returns its failure value. A copy of the
// DLL under its own name is a module that no DLL_Init of this process has reached; after the
// table its DLL_Init makes it work as ever.
TEST_P(WindowsBinding, EveryFunctionBeforeInitDoesNothingAndReturnsItsFailureValue) {
    char folder[MAX_PATH];
    ASSERT_TRUE(GetTempPathA(MAX_PATH, folder));
    const std::string copy = std::string(folder) + GetParam().name + "_before_init.dll";
    const std::string output = std::string(folder) + "before_init_out.m2v";
    DeleteFileA(output.c_str());
    ASSERT_TRUE(CopyFileA(dll(GetParam().name).c_str(), copy.c_str(), FALSE));
    HMODULE module = LoadLibraryA(copy.c_str());
    ASSERT_TRUE(module);

    std::map<std::string, std::string> functions;
    ASSERT_TRUE(hostemu::parse_function_list(*GetParam().list, functions));
    // Cell 0 names a file that exists: the DLL itself.
    CallCells call(copy, output);
    auto& host = hostemu::Host::instance();
    const size_t events = host.event_count();
    for (const auto& [name, signature] : functions) {
        auto fn = entry<PluginFunction>(module, name.c_str());
        ASSERT_TRUE(fn) << name;
        EXPECT_EQ(fn(call.cells), failure_value(name)) << name;
    }
    Sleep(200);  // a worker started by mistake would have made its output by now
    EXPECT_EQ(host.event_count(), events);
    EXPECT_EQ(GetFileAttributesA(output.c_str()), INVALID_FILE_ATTRIBUTES) << "the job ran";

    auto init = entry<PluginInit>(module, "DLL_Init");
    ASSERT_TRUE(init);
    EXPECT_EQ(init(host.context()), 1);
    const char* works = std::string(GetParam().name) == "pelmark32" ? "GETPULLDOWNPOS" : "DX_SARDISPLAY";
    EXPECT_EQ(entry<PluginFunction>(module, works)(call.cells), 0) << works;
    EXPECT_GT(host.event_count(), events + 1);  // the registration and the variables
    FreeLibrary(module);
    DeleteFileA(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(Libraries, WindowsBinding,
                         ::testing::Values(Library{"pelmark32", &pelmark_list}, Library{"darvion32", &darvion_list}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
