// AVIFile as the script check calls it, declared for systems without Video for Windows.
// Names, argument order and result codes follow the Windows library; the interfaces hold only
// what this project calls.
#pragma once

#include <cstdint>

#include "platform/com/com.h"

using LPARAM = intptr_t;

struct IAVIStream : IUnknown {
protected:
    ~IAVIStream() = default;
};

struct IAVIFile : IUnknown {
    // The lparam-th stream (from 0) of type fcc_type, or of any type when fcc_type is 0.
    virtual HRESULT GetStream(IAVIStream** stream, DWORD fcc_type, LONG lparam) = 0;

protected:
    ~IAVIFile() = default;
};

inline constexpr IID IID_IAVIFile = {0x00020020, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IAVIStream = {0x00020021, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

using PAVIFILE = IAVIFile*;
using PAVISTREAM = IAVIStream*;

constexpr DWORD make_fourcc(char a, char b, char c, char d) {
    return static_cast<DWORD>(static_cast<uint8_t>(a)) | static_cast<DWORD>(static_cast<uint8_t>(b)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(c)) << 16 | static_cast<DWORD>(static_cast<uint8_t>(d)) << 24;
}

inline constexpr DWORD streamtypeVIDEO = make_fourcc('v', 'i', 'd', 's');
inline constexpr DWORD streamtypeAUDIO = make_fourcc('a', 'u', 'd', 's');

inline constexpr UINT OF_READ = 0x0000;
inline constexpr UINT OF_WRITE = 0x0001;
inline constexpr UINT OF_READWRITE = 0x0002;
inline constexpr UINT OF_CREATE = 0x1000;

// MAKE_AVIERR(n): severity error, interface facility, code 0x4000 + n.
constexpr HRESULT make_avierr(uint32_t n) { return make_hresult(0x80044000u + n); }
inline constexpr HRESULT AVIERR_OK = 0;
inline constexpr HRESULT AVIERR_UNSUPPORTED = make_avierr(101);
inline constexpr HRESULT AVIERR_BADFORMAT = make_avierr(102);
inline constexpr HRESULT AVIERR_MEMORY = make_avierr(103);
inline constexpr HRESULT AVIERR_INTERNAL = make_avierr(104);
inline constexpr HRESULT AVIERR_BADPARAM = make_avierr(106);
inline constexpr HRESULT AVIERR_FILEREAD = make_avierr(109);
inline constexpr HRESULT AVIERR_FILEOPEN = make_avierr(111);
inline constexpr HRESULT AVIERR_NODATA = make_avierr(115);

void AVIFileInit();
void AVIFileExit();
HRESULT AVIFileOpenA(PAVIFILE* file, LPCSTR path, UINT mode, LPCLSID handler);
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fcc_type, LONG lparam);
ULONG AVIFileRelease(PAVIFILE file);
ULONG AVIStreamRelease(PAVISTREAM stream);
