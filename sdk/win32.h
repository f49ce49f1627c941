// The few Windows types, constants and calls the plug-in needs.
//
// On Windows they come from <windows.h>. The native Linux build, which the unit tests link,
// gets the same names from here; its three calls are declared only, so each test program
// supplies fakes of its own and can see exactly what the plug-in asked of the system.
#pragma once

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#else

#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct HWND__;
using HWND = HWND__*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_MOUSEWHEEL = 0x020A;
constexpr UINT GW_OWNER = 4;

HWND GetForegroundWindow();
HWND GetWindow(HWND window, UINT command);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

#endif
