// The binding as a host outside this project sees it: real libraries, loaded by path.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>
#include <set>
#include <sstream>
#include <string>

#include "binding_lists.h"
#include "hostemu.h"
#include "shell.h"

namespace {

using namespace binding_lists;

std::string lib(const char* name) { return std::string(PLUGIN_DIR) + "/lib" + name + ".so"; }

using support::run;

class BindingTest : public ::testing::TestWithParam<Library> {};

TEST_P(BindingTest, InitRegistersTheExactListAndReturnsOne) {
    std::string error;
    auto plugin = hostemu::Plugin::load(lib(GetParam().name), error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_EQ(plugin->init_result(), 1);
    EXPECT_EQ(plugin->function_list(), *GetParam().list);
    for (const auto& [name, signature] : plugin->functions()) EXPECT_TRUE(plugin->function(name)) << name;
}

// Only DLL_Init and the listed functions are visible.
TEST_P(BindingTest, ExportsExactlyTheListedNames) {
    std::set<std::string> expected{"DLL_Init"};
    std::map<std::string, std::string> functions;
    ASSERT_TRUE(hostemu::parse_function_list(*GetParam().list, functions));
    for (const auto& f : functions) expected.insert(f.first);

    std::set<std::string> exported;
    std::istringstream lines(run("nm -D --defined-only " + lib(GetParam().name)));
    std::string address, type, symbol;
    while (lines >> address >> type >> symbol)
        if (type == "T" || type == "W") exported.insert(symbol);
    EXPECT_EQ(exported, expected);
}

// Before DLL_Init there is no host to answer to: each script function does nothing and returns
// its failure value. A fresh copy of the library is loaded, which no DLL_Init of this process has
// given a context; then its DLL_Init is called and the library works as ever.
TEST_P(BindingTest, EveryFunctionBeforeInitDoesNothingAndReturnsItsFailureValue) {
    char folder[] = "/tmp/before_init_XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string copy = std::string(folder) + "/lib" + GetParam().name + ".so";
    const std::string output = std::string(folder) + "/out.m2v";
    ASSERT_EQ(std::system(("cp '" + lib(GetParam().name) + "' '" + copy + "'").c_str()), 0);
    void* module = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();

    std::map<std::string, std::string> functions;
    ASSERT_TRUE(hostemu::parse_function_list(*GetParam().list, functions));
    CallCells call(SAMPLE, output);
    const size_t events = hostemu::Host::instance().event_count();
    for (const auto& [name, signature] : functions) {
        auto fn = reinterpret_cast<PluginFunction>(dlsym(module, name.c_str()));
        ASSERT_TRUE(fn) << name;
        EXPECT_EQ(fn(call.cells), failure_value(name)) << name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a worker started by mistake would write by now
    EXPECT_EQ(hostemu::Host::instance().event_count(), events);
    EXPECT_NE(access(output.c_str(), F_OK), 0) << "the job ran";

    auto init = reinterpret_cast<PluginInit>(dlsym(module, "DLL_Init"));
    ASSERT_TRUE(init);
    EXPECT_EQ(init(hostemu::Host::instance().context()), 1);
    const char* works = std::string(GetParam().name) == "pelmark32" ? "GETPULLDOWNPOS" : "DX_SARDISPLAY";
    EXPECT_EQ(reinterpret_cast<PluginFunction>(dlsym(module, works))(call.cells), 0) << works;
    EXPECT_GT(hostemu::Host::instance().event_count(), events + 1);  // the registration and the variables
    dlclose(module);
    std::remove(copy.c_str());
    rmdir(folder);
}

INSTANTIATE_TEST_SUITE_P(BothLibraries, BindingTest,
                         ::testing::Values(Library{"pelmark32", &pelmark_list}, Library{"darvion32", &darvion_list}),
                         [](const auto& info) { return std::string(info.param.name); });

// A hand-made context: word 15 points at a table whose entries sit at indexes 1, 5, 44 and 51.
std::string registered;
int register_calls = 0;
void PLUGIN_CALL record_register(const char* list) {
    registered = list;
    ++register_calls;
}
void PLUGIN_CALL ignore_register(const char*) { ++register_calls; }

TEST(RawLayout, ServicesAreFoundThroughWordFifteen) {
    void* table[52] = {};
    table[1] = reinterpret_cast<void*>(&record_register);
    void* context[16] = {};
    context[15] = table;

    void* module = dlopen(lib("pelmark32").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(module) << dlerror();
    auto init = reinterpret_cast<PluginInit>(dlsym(module, "DLL_Init"));
    ASSERT_TRUE(init);
    register_calls = 0;
    EXPECT_EQ(init(context), 1);
    EXPECT_EQ(register_calls, 1);
    EXPECT_EQ(registered, pelmark_list);

    // DLL_Init returns 1 whatever the service did.
    table[1] = reinterpret_cast<void*>(&ignore_register);
    register_calls = 0;
    EXPECT_EQ(init(context), 1);
    EXPECT_EQ(register_calls, 1);
    dlclose(module);
}

TEST(CommandLineHost, CallPrintsVariablesThenTheReturnValue) {
    std::string out = run(std::string(PLUGHOST) + " call pelmark32 CANCELPULLDOWN");
    EXPECT_EQ(out, "return 0\n");
    out = run(std::string(PLUGHOST) + " call pelmark32 CANCELPULLDOWN extra 2>&1");
    EXPECT_NE(out.find("takes 0 argument"), std::string::npos) << out;
}

}  // namespace
