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
        PaintKeyed(PixelRect{box.left, box.top, box.right, box.bottom}, window->width, window->height,
                   window->outline ? &*window->outline : nullptr, static_cast<Argb*>(window->paintBits),
                   window->paintWidth,
                   [form](const PixelRect& part, Argb* out, int stride) { WindowPixels(*form, part, out, stride); });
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
// The narrowest native window: a whole window's paint then always covers two of Wine 10's
// 8-pixel column groups (see RepaintWindow). The columns beyond the window's own width are keyed.
constexpr int MinimumWidth = 9;

} // namespace

void RegisterShapedClass()
{
    // No background: every pixel comes from the paint.
    RegisterWindowClass(ShapedClass, ShapedProc);
}

bool IsShapedWindow(HWND window)
{
    wchar_t name[32] = {};
    return GetClassNameW(window, name, 32) > 0 && std::wstring(name) == ShapedClass;
}

void PaintKeyed(const PixelRect& box, int width, int height, const PixelRegion* outline, Argb* out, int stride,
                const std::function<void(const PixelRect&, Argb*, int)>& pixels)
{
    constexpr Argb key = 0xFF000000u | (GetRValue(OutlineKey) << 16) | (GetGValue(OutlineKey) << 8) | GetBValue(OutlineKey);
    for (int y = 0; y < box.Height(); ++y)
        std::fill_n(out + y * stride, box.Width(), key);
    const PixelRect own = box.Intersected(PixelRect{0, 0, width, height});
    const PixelRegion shown = outline ? outline->Intersected(own) : PixelRegion(own);
    for (const PixelRect& part : shown.Rects()) {
        Argb* at = out + (part.top - box.top) * stride + (part.left - box.left);
        pixels(part, at, stride);
        for (int y = 0; y < part.Height(); ++y)
            for (Argb* pixel = at + y * stride; pixel < at + y * stride + part.Width(); ++pixel)
                if (((*pixel ^ key) & 0xFFFFFFu) == 0)
                    *pixel ^= 1;
    }
}

HWND MakeShapedWindow(Form& form, bool topMost)
{
    // A tool window keeps the game out of the taskbar and the task switcher; no press
    // activates it. It is cut by a colour key rather than a window region: Wine 10 turns a
    // window region into a mask of 8-pixel column groups and loses every run of pixels that
    // starts and ends inside one group (most of a spare ball's and a lamp's rows), where it
    // takes a keyed colour pixel by pixel.
    DWORD exStyle = WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE | WS_EX_LAYERED;
    if (topMost)
        exStyle |= WS_EX_TOPMOST;
    HWND hwnd = CreateWindowExW(exStyle, ShapedClass, Widen(form.Caption()).c_str(), WS_POPUP, 0, 0, 0, 0,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetLayeredWindowAttributes(hwnd, OutlineKey, 0, LWA_COLORKEY);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
    return hwnd;
}

void Win32Host::CreateWindow(Form& form, bool topMost)
{
    SetHostWindow(form, std::make_unique<Win32Window>(MakeShapedWindow(form, topMost)));
}

void Win32Host::PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly)
{
    Win32Window& window = *WindowOf(form);
    window.width = geometry.Width();
    window.height = geometry.Height();
    // A window that only moves takes its pixels along; one that changes size is painted afresh
    // by the core straight after, so its old pixels are not copied first.
    const UINT flags = SWP_NOZORDER | QuietPlace | (moveOnly ? SWP_NOSIZE : SWP_NOCOPYBITS);
    SetWindowPos(window.hwnd, nullptr, geometry.left, geometry.top, std::max(geometry.Width(), MinimumWidth),
                 geometry.Height(), flags);
}

void Win32Host::ShapeWindow(Form& form, const PixelRegion* mask)
{
    Win32Window& window = *WindowOf(form);
    window.outline = mask ? std::optional<PixelRegion>(*mask) : std::nullopt;
    // The key marks the outline in the window's pixels: they are painted again, all at once.
    RepaintWindow(form, PixelRegion());
}

void Win32Host::RepaintWindow(Form& form, const PixelRegion&)
{
    // Always the whole window: Wine 10 works a keyed window's outline out again over the columns
    // a paint covered, rounded out to 8-pixel groups, and takes back none of the pixels of a
    // paint that lies inside one group. A shaped window's pixels are few.
    RedrawWindow(HwndOf(form), nullptr, nullptr, RDW_INVALIDATE | RDW_NOERASE | RDW_UPDATENOW);
}

void Win32Host::ShowWindow(Form& form, bool shown)
{
    HWND hwnd = HwndOf(form);
    const bool dialog = form.Style.Border != FormBorder::None;
    if (!shown) {
        ::ShowWindow(hwnd, SW_HIDE);
        if (dialog)
            GiveKeyboardBack();
        return;
    }
    if (dialog) {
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
    HWND hwnd = HwndOf(form);
    const bool dialog = hwnd && IsDialogWindow(hwnd);
    if (hwnd)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    SetHostWindow(form, nullptr);
    if (dialog)
        GiveKeyboardBack();
}

} // namespace rt
