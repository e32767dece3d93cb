// The filter-graph interfaces (DirectShow names) that the probe and the players call.
#pragma once

#include "platform/com/com.h"

using REFTIME = double;      // seconds
using OAFilterState = LONG;  // State_Stopped, State_Paused, State_Running
using OAHWND = intptr_t;     // a window handle; on Linux an X11 window id
using LONG_PTR = intptr_t;

// True has all bits set, so a flag from these interfaces is better compared with OAFALSE than with
// 1.
inline constexpr LONG OATRUE = -1;
inline constexpr LONG OAFALSE = 0;

inline constexpr OAFilterState State_Stopped = 0;
inline constexpr OAFilterState State_Paused = 1;
inline constexpr OAFilterState State_Running = 2;

inline constexpr LONG EC_COMPLETE = 0x01;

// Style bits are combined with or: WS_CHILD and WS_VISIBLE together give 0x50000000, still
// positive in a 32-bit LONG.
inline constexpr LONG WS_CHILD = 0x40000000;
inline constexpr LONG WS_VISIBLE = 0x10000000;

// The VFW_S codes have the top bit clear, so SUCCEEDED accepts them although they differ from
// S_OK. Code that needs to notice a partly rendered file or an unfinished state change has to
// compare with the code itself.
inline constexpr HRESULT VFW_S_DUPLICATE_NAME = make_hresult(0x0004022D);
inline constexpr HRESULT VFW_S_STATE_INTERMEDIATE = make_hresult(0x00040237);
inline constexpr HRESULT VFW_S_PARTIAL_RENDER = make_hresult(0x00040242);
inline constexpr HRESULT VFW_S_VIDEO_NOT_RENDERED = make_hresult(0x00040257);
inline constexpr HRESULT VFW_S_AUDIO_NOT_RENDERED = make_hresult(0x00040258);
// From here the top bit is set: 0x80040218 becomes a negative HRESULT, which is what FAILED tests.
inline constexpr HRESULT VFW_E_CANNOT_RENDER = make_hresult(0x80040218);
inline constexpr HRESULT VFW_E_TIMEOUT = make_hresult(0x8004022E);
inline constexpr HRESULT VFW_E_UNSUPPORTED_STREAM = make_hresult(0x80040265);
inline constexpr HRESULT VFW_E_NOT_CONNECTED = make_hresult(0x80040209);
inline constexpr HRESULT VFW_E_WRONG_STATE = make_hresult(0x80040227);

inline constexpr CLSID CLSID_FilterGraph = {0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// This and the next six ids differ only in the last byte of Data1, so a wrong digit there silently
// names another interface.
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaPosition = {0x56A868B2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IVideoWindow = {0x56A868B4, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicVideo = {0x56A868B5, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicAudio = {0x56A868B3, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBasicVideo2 = {0x329BB360, 0xF6EA, 0x11D1, {0x90, 0x38, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x98}};

// Derives straight from IUnknown, and the interfaces below do the same or build on one that does;
// DirectShow has further bases and methods in between. The vtable slots therefore don't line up
// with a Windows object, and these declarations fit only objects built against this header.
struct IGraphBuilder : IUnknown {
    virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) = 0;
};

struct IMediaControl : IUnknown {
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    // The timeout is in milliseconds, while the positions and durations of IMediaPosition are in
    // seconds.
    virtual HRESULT GetState(LONG timeout_ms, OAFilterState* state) = 0;
};

struct IMediaEvent : IUnknown {
    virtual HRESULT WaitForCompletion(LONG timeout_ms, LONG* event_code) = 0;
};

struct IMediaPosition : IUnknown {
    virtual HRESULT get_Duration(REFTIME* length) = 0;
    virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
    virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
};

struct IVideoWindow : IUnknown {
    virtual HRESULT put_Caption(BSTR caption) = 0;
    virtual HRESULT put_WindowStyle(LONG style) = 0;
    virtual HRESULT put_Visible(LONG visible) = 0;
    virtual HRESULT put_Owner(OAHWND owner) = 0;
    virtual HRESULT put_MessageDrain(OAHWND drain) = 0;
    virtual HRESULT SetWindowForeground(LONG focus) = 0;
    virtual HRESULT put_FullScreenMode(LONG full_screen) = 0;
    virtual HRESULT SetWindowPosition(LONG left, LONG top, LONG width, LONG height) = 0;
};

struct IBasicVideo : IUnknown {
    // Seconds for one frame, not a rate: 25 frames a second is 0.04.
    virtual HRESULT get_AvgTimePerFrame(REFTIME* time_per_frame) = 0;
    virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
    virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
};

// Adds to IBasicVideo, so a holder of this interface can make the IBasicVideo calls without a
// second query; it still has an id of its own to ask for.
struct IBasicVideo2 : IBasicVideo {
    virtual HRESULT GetPreferredAspectRatio(LONG* aspect_x, LONG* aspect_y) = 0;
};

struct IBasicAudio : IUnknown {
    // DirectShow counts volume in hundredths of a decibel below full: 0 is full volume, -10000 is
    // silence.
    virtual HRESULT put_Volume(LONG volume) = 0;
    virtual HRESULT get_Volume(LONG* volume) = 0;
};
