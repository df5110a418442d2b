// Shaped forms as borderless pop-up tool windows: placed, cut by window regions, stacked and
// painted as the core says, and never activated by a press.
#include "win32/host.h"

#include <algorithm>
#include <vector>

namespace rt {

namespace {

constexpr wchar_t ShapedClass[] = L"PicoranPiece";

// The mouse buttons and keys of a press, as the runtime numbers them.
int ShiftOf(WPARAM keys)
{
    int shift = 0;
    if (keys & MK_SHIFT) shift |= 1;
    if (keys & MK_CONTROL) shift |= 2;
    if (GetKeyState(VK_MENU) < 0) shift |= 4;
    return shift;
}

// Makes sure the window's paint buffer holds at least width by height pixels.
bool PaintBuffer(Win32Window& window, HDC like, int width, int height)
{
    if (window.paintDc && window.paintWidth >= width && window.paintHeight >= height)
        return true;
    const int w = std::max(width, window.paintWidth), h = std::max(height, window.paintHeight);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;         // rows top to bottom, as the core keeps them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(like, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap)
        return false;
    if (!window.paintDc) {
        window.paintDc = CreateCompatibleDC(like);
        window.paintOld = SelectObject(window.paintDc, bitmap);
    } else {
        SelectObject(window.paintDc, bitmap);
        DeleteObject(window.paintBitmap);
    }
    window.paintBitmap = bitmap;
    window.paintBits = bits;
    window.paintWidth = w;
    window.paintHeight = h;
    return true;
}

void Paint(HWND hwnd)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(hwnd, &paint);
    Form* form = FormOf(hwnd);
    Win32Window* window = form ? WindowOf(*form) : nullptr;
    RECT client{};
    GetClientRect(hwnd, &client);
    RECT box{};
    if (window && IntersectRect(&box, &paint.rcPaint, &client) &&
        PaintBuffer(*window, dc, box.right - box.left, box.bottom - box.top)) {
        const int width = box.right - box.left, height = box.bottom - box.top;
        // The pixels of the game, drawn one to one so that they stay crisp.
        WindowPixels(*form, PixelRect{box.left, box.top, box.right, box.bottom},
                     static_cast<Argb*>(window->paintBits), window->paintWidth);
        BitBlt(dc, box.left, box.top, width, height, window->paintDc, 0, 0, SRCCOPY);
    }
    EndPaint(hwnd, &paint);
}

LRESULT CALLBACK ShapedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;                         // every pixel comes from the paint
    case WM_MOUSEACTIVATE:
        // A press plays the game; the player's own window keeps the keyboard.
        return MA_NOACTIVATE;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
        Form* form = FormOf(hwnd);
        if (!form)
            return 0;
        const int button = message == WM_LBUTTONDOWN ? 1 : message == WM_RBUTTONDOWN ? 2 : 4;
        const PixelPoint origin = WindowOrigin(*form);
        const int x = static_cast<short>(LOWORD(lParam)) + origin.x;
        const int y = static_cast<short>(HIWORD(lParam)) + origin.y;
        // The handler may unload the form and take this window with it: nothing after it.
        NativePress(*form, button, ShiftOf(wParam), x, y);
        return 0;
    }
    case WM_CLOSE:
        // The desktop asks the program to close: every form is unloaded, as at the exit, once
        // this window's own handling is over.
        PostMessageW(Host32().ProgramWindow(), CloseMessage, 0, 0);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr UINT QuietPlace = SWP_NOACTIVATE | SWP_NOOWNERZORDER;

} // namespace

void RegisterShapedClass()
{
    // No background: every pixel comes from the paint.
    RegisterWindowClass(ShapedClass, ShapedProc);
}

HRGN ToNativeRegion(const PixelRegion& region)
{
    const std::span<const PixelRect> rects = region.Rects();
    if (rects.empty()) {
        const RECT none{0, 0, 0, 0};
        return CreateRectRgnIndirect(&none);
    }
    // The core keeps its rectangles as the native records do: left, top, right, bottom.
    static_assert(sizeof(PixelRect) == sizeof(RECT));
    const DWORD bytes = static_cast<DWORD>(sizeof(RGNDATAHEADER) + rects.size() * sizeof(RECT));
    std::vector<char> data(bytes);
    auto* header = reinterpret_cast<RGNDATAHEADER*>(data.data());
    header->dwSize = sizeof(RGNDATAHEADER);
    header->iType = RDH_RECTANGLES;
    header->nCount = static_cast<DWORD>(rects.size());
    header->nRgnSize = static_cast<DWORD>(rects.size() * sizeof(RECT));
    const PixelRect bounds = region.Bounds();
    header->rcBound = RECT{bounds.left, bounds.top, bounds.right, bounds.bottom};
    std::copy_n(reinterpret_cast<const char*>(rects.data()), rects.size() * sizeof(RECT),
                data.data() + sizeof(RGNDATAHEADER));
    return ExtCreateRegion(nullptr, bytes, reinterpret_cast<const RGNDATA*>(data.data()));
}

HWND MakeShapedWindow(Form& form, bool topMost)
{
    // A tool window keeps the game out of the taskbar and the task switcher; no press
    // activates it.
    DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE;
    if (topMost)
        exStyle |= WS_EX_TOPMOST;
    HWND hwnd = CreateWindowExW(exStyle, ShapedClass, Widen(form.Caption()).c_str(), WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
    return hwnd;
}

void Win32Host::CreateWindow(Form& form, bool topMost)
{
    SetHostWindow(form, std::make_unique<Win32Window>(MakeShapedWindow(form, topMost)));
}

void Win32Host::PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly)
{
    // A window that only moves takes its pixels along; one that changes size is painted afresh
    // by the core straight after, so its old pixels are not copied first.
    const UINT flags = SWP_NOZORDER | QuietPlace | (moveOnly ? SWP_NOSIZE : SWP_NOCOPYBITS);
    SetWindowPos(HwndOf(form), nullptr, geometry.left, geometry.top, geometry.Width(), geometry.Height(), flags);
}

void Win32Host::ShapeWindow(Form& form, const PixelRegion* mask)
{
    HWND hwnd = HwndOf(form);
    HRGN region = mask ? ToNativeRegion(*mask) : nullptr;
    // The system owns a region it takes; one it refuses is still ours.
    if (!SetWindowRgn(hwnd, region, TRUE) && region)
        DeleteObject(region);
    // The window was painted before it was cut: only what the new outline uncovers is left.
    UpdateWindow(hwnd);
}

void Win32Host::RepaintWindow(Form& form, const PixelRegion& area)
{
    HRGN region = ToNativeRegion(area);
    RedrawWindow(HwndOf(form), nullptr, region, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW);
    DeleteObject(region);
}

void Win32Host::ShowWindow(Form& form, bool shown)
{
    HWND hwnd = HwndOf(form);
    if (!shown) {
        ::ShowWindow(hwnd, SW_HIDE);
        return;
    }
    if (form.Style.Border != FormBorder::None) {
        ::ShowWindow(hwnd, SW_SHOW);
        return;
    }
    // Mapped on top of its band, as a desktop maps a new window, without taking the keyboard.
    SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW | QuietPlace);
}

void Win32Host::RaiseWindow(Form& form)
{
    SetWindowPos(HwndOf(form), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | QuietPlace);
}

void Win32Host::SetTopMost(Form& form, bool topMost)
{
    SetWindowPos(HwndOf(form), topMost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | QuietPlace);
}

void Win32Host::SetCaption(Form& form)
{
    if (HWND hwnd = HwndOf(form))
        SetWindowTextW(hwnd, Widen(form.Caption()).c_str());
}

void Win32Host::DestroyWindow(Form& form)
{
    // The window may be the one whose handler is running; its procedure touches nothing of
    // the form once the handler has returned.
    if (HWND hwnd = HwndOf(form))
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    SetHostWindow(form, nullptr);
}

} // namespace rt
