// AVSERROR in the real pelmark32.dll under Wine: AVIFile opens ".avs" files through the handler
// registered for the extension (here a test handler DLL), AVI files through its own reader.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "avserror_calls.h"
#include "hostemu.h"

namespace {

using test_avserror::defaults;
using test_avserror::Variables;
using test_avserror::with;

const char* handler_clsid = "{6F1D2C0A-8B47-4E59-9A3C-2E5B7D10C4F1}";

bool set_value(const std::string& key, const char* name, const std::string& value) {
    HKEY h;
    if (RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
    return r == ERROR_SUCCESS;
}

// The handler's class as an in-process server, and the extension mapped to it. Left in place:
// the prefix is the tests' own, and other test processes may be using it.
bool register_handler() {
    std::string clsid_key = std::string("CLSID\\") + handler_clsid;
    return set_value(clsid_key, nullptr, "script test handler") &&
           set_value(clsid_key + "\\InprocServer32", nullptr, HANDLER_DLL) &&
           set_value(clsid_key + "\\InprocServer32", "ThreadingModel", "Both") &&
           set_value("AVIFile\\Extensions\\AVS", nullptr, handler_clsid);
}

class WineScriptCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registered = register_handler();
        // Loaded here too, so that the log outlives AVIFile's use of the handler.
        handler = LoadLibraryA(HANDLER_DLL);
        std::string error;
        plugin = hostemu::Plugin::load(std::string(PLUGIN_DIR) + "\\pelmark32.dll", error).release();
        char temp[MAX_PATH];
        GetTempPathA(MAX_PATH, temp);
        folder = std::string(temp) + "script-wine-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(folder.c_str(), nullptr);
    }
    static void TearDownTestSuite() {
        delete plugin;
        if (handler) FreeLibrary(handler);
    }
    void SetUp() override {
        ASSERT_TRUE(registered);
        ASSERT_TRUE(handler) << HANDLER_DLL;
        ASSERT_TRUE(plugin);
        clear = reinterpret_cast<void (*)()>(entry("handler_clear"));
        calls = reinterpret_cast<const char* (*)()>(entry("handler_calls"));
        live = reinterpret_cast<LONG (*)()>(entry("handler_live_objects"));
        ASSERT_TRUE(clear && calls && live);
    }

    static void* entry(const char* name) { return reinterpret_cast<void*>(GetProcAddress(handler, name)); }

    static std::string write(const std::string& name, const std::string& text) {
        std::string path = folder + "\\" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::pair<int32_t, Variables> avserror(const std::string& path) {
        clear();
        return test_avserror::avserror(*plugin, path);
    }

    std::vector<std::string> handler_log() const {
        std::vector<std::string> lines;
        std::string text = calls();
        for (size_t at = 0, end; at < text.size(); at = end + 1) {
            end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
        }
        return lines;
    }

    static bool registered;
    static HMODULE handler;
    static hostemu::Plugin* plugin;
    static std::string folder;
    void (*clear)() = nullptr;
    const char* (*calls)() = nullptr;
    LONG (*live)() = nullptr;
};
bool WineScriptCheck::registered = false;
HMODULE WineScriptCheck::handler = nullptr;
hostemu::Plugin* WineScriptCheck::plugin = nullptr;
std::string WineScriptCheck::folder;

struct ScriptCase {
    const char* name;
    std::string script;
    int32_t result;
    Variables after_defaults;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class Scripts : public WineScriptCheck, public ::testing::WithParamInterface<ScriptCase> {};

const std::string long_error(4000, 'w');

TEST_P(Scripts, ResultVariablesAndReleases) {
    const ScriptCase& c = GetParam();
    auto [result, variables] = avserror(write(std::string(c.name) + ".avs", c.script));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(variables, with(defaults, c.after_defaults));

    // The check's own calls, whatever AVIFile did around the load: the clip information is asked
    // for and read, and released before the file, which goes last.
    std::vector<std::string> log = handler_log();
    ASSERT_GE(log.size(), 4u);
    EXPECT_EQ(log.front(), "open");
    EXPECT_EQ(log[log.size() - 2], "clip_info.Release");
    EXPECT_EQ(log.back(), "file.Release");
    EXPECT_EQ(std::count(log.begin(), log.end(), "clip_info.GetError"), 1);
    EXPECT_EQ(live(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Check, Scripts,
    ::testing::Values(ScriptCase{"VideoAndAudio", "video\r\naudio\r\n", 0, {{"velmor.hasvideo", "1"}, {"velmor.hasaudio", "1"}}},
                      ScriptCase{"VideoOnly", "video\r\n", 0, {{"velmor.hasvideo", "1"}}},
                      ScriptCase{"Error", "video\r\nerror Script error: bad argument (line 2)\r\n", 1,
                                 {{"velmor.avs_msg", "Script error: bad argument (line 2)"}}},
                      ScriptCase{"LongError", "error " + long_error + "\r\n", 1,
                                 {{"velmor.avs_msg", long_error.substr(0, 1023)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Files that are no scripts: AVI files open but give no clip information; the rest do not open.
TEST_F(WineScriptCheck, OtherFilesReturnOneWithTheDefaults) {
    for (std::string path : {std::string(MEDIA_DIR) + "\\va.avi", std::string(MEDIA_DIR) + "\\v.avi",
                             folder + "\\missing.avs", write("notes.txt", "video\r\n")}) {
        auto [result, variables] = avserror(path);
        EXPECT_EQ(result, 1) << path;
        EXPECT_EQ(variables, defaults) << path;
    }
}

}  // namespace
