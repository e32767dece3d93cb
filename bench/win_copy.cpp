// The Windows copies the pull-down job is measured against under Wine:
//   win_copy copyfile IN OUT   CopyFileW
//   win_copy loop IN OUT [KB]  ReadFile/WriteFile in pieces of 1 MB (or KB), as a plain program copies
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

static std::wstring wide(const char* s) {
    std::wstring w(MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), static_cast<int>(w.size()));
    return w;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fputs("usage: win_copy copyfile|loop IN OUT [KB]\n", stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "copyfile") == 0) return CopyFileW(wide(argv[2]).c_str(), wide(argv[3]).c_str(), FALSE) ? 0 : 1;
    HANDLE in = CreateFileA(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE out = CreateFileA(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) return 1;
    std::vector<char> buffer(argc == 5 ? std::atoi(argv[4]) * 1024 : 1 << 20);
    for (;;) {
        DWORD got = 0, wrote = 0;
        if (!ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return 1;
        if (got == 0) break;
        if (!WriteFile(out, buffer.data(), got, &wrote, nullptr) || wrote != got) return 1;
    }
    CloseHandle(in);
    CloseHandle(out);
    return 0;
}
