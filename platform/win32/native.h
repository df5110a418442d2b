// The Windows headers, made to live beside the runtime's contract, which declares window-system
// names of its own for the shaping library (HRGN, RECT, SetWindowRgn, GetSystemMetrics, ...).
// Include it after the runtime's headers. From here on HWND, HRGN, HDC, HBRUSH, RECT, XFORM,
// LOGBRUSH and RGNDATAHEADER name the native types, and the runtime's handles are spelled
// Long; the runtime's constants keep the values Windows gives them, so its macros agree.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif

#define HRGN NativeHRGN
#define HWND NativeHWND
#define HDC NativeHDC
#define HBRUSH NativeHBRUSH
#define RECT NativeRECT
#define XFORM NativeXFORM
#define LOGBRUSH NativeLOGBRUSH
#define RGNDATAHEADER NativeRGNDATAHEADER
// Three native functions take exactly the parameters of the runtime's functions of the same
// name; their declarations are moved out of the way and never called (the host asks
// GetSystemMetricsForDpi and CreateRectRgnIndirect, and writes profiles itself).
#define GetSystemMetrics NativeGetSystemMetricsUnused
#define CreateRectRgn NativeCreateRectRgnUnused
#define WritePrivateProfileStringA NativeWritePrivateProfileStringAUnused

#include <windows.h>
#include <shellscalingapi.h>
#include <shlobj.h>

#undef GetSystemMetrics
#undef CreateRectRgn
#undef WritePrivateProfileStringA
// The generic names would rewrite the host's own methods (Host::MessageBox, CreateWindow) and
// the core's FindWindow; the wide functions are called by name instead.
#undef CreateWindow
#undef FindWindow
#undef MessageBox

#include <string>

namespace rt {

// The runtime's text is UTF-8, every Windows call takes UTF-16.
std::wstring Widen(const std::string& text);
std::string Narrow(const wchar_t* text, int length = -1);
inline std::string Narrow(const std::wstring& text) { return Narrow(text.c_str(), static_cast<int>(text.size())); }

} // namespace rt
