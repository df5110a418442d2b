// The Win32 host: the program's own windows, regions and GDI, no toolkit.
//
// What it does, and does not:
// - Outlines: a shaped form is a borderless layered pop-up tool window, cut by a colour key
//   (OutlineKey) painted outside its outline rather than by a window region, which Wine renders
//   in 8-pixel column groups. Presses pass through the keyed pixels.
// - Stacking: the window system's own top-most band (WS_EX_TOPMOST) holds the top-most pieces;
//   no watch of other programs' windows is needed.
// - Screen: the primary monitor and its work area as the system gives them; changes are taken
//   once they have settled.
// - Best score: not the host's. The Win32 system files keep it in picoran.ini beside the
//   executable, or in %APPDATA%\picoran\ for an installed copy or a folder that cannot be
//   written.
// - Boxes: the menu a pop-up menu of the system's, opened upwards in the lower half of the
//   work area; message boxes and dialog forms dialogs of the host's own built from their
//   controls. None of the game's windows takes the focus from the player's work unless the
//   game needs the keyboard: its menu and its boxes.
// - Clock: the performance counter; the wake-up a window timer.
#pragma once

#include "core/host.h"
#include "win32/native.h"

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace rt {

// The native window of a form, kept in the form's native state.
struct Win32Window : HostWindow {
    explicit Win32Window(HWND window) : hwnd(window) {}
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    HWND hwnd;
    // The pixels of one paint, as a DIB selected into a memory DC, kept for the next paint.
    HDC paintDc = nullptr;
    HBITMAP paintBitmap = nullptr;
    HGDIOBJ paintOld = nullptr;
    void* paintBits = nullptr;
    int paintWidth = 0, paintHeight = 0;
    // Shaped windows: the size the core gave the window (the native one may be wider) and the
    // outline it cut the window to, in window pixels; none: not cut.
    int width = 0, height = 0;
    std::optional<PixelRegion> outline;
    // Dialogs: the fonts and icons their controls show, freed with the window, and their
    // push buttons by control id.
    std::vector<HGDIOBJ> owned;
    std::vector<HICON> icons;
    std::map<int, CommandButton*> buttons;
    HWND focus = nullptr;                 // the control that takes the keyboard first
};

class Win32Host : public Host {
public:
    Win32Host();
    ~Win32Host() override;

    PixelRect ScreenArea() override;
    PixelRect WorkArea() override;
    double TwipsPerPixelX() override;
    double TwipsPerPixelY() override;
    int CaptionHeight() override;

    double Now() override;
    void Sleep(uint32_t milliseconds) override;
    void WakeAt(double due) override;
    void PumpEvents() override;

    void CreateWindow(Form& form, bool topMost) override;
    void PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly) override;
    void ShapeWindow(Form& form, const PixelRegion* mask) override;
    void RepaintWindow(Form& form, const PixelRegion& area) override;
    void ShowWindow(Form& form, bool shown) override;
    void RaiseWindow(Form& form) override;
    void SetTopMost(Form& form, bool topMost) override;
    bool AcceptsOutline(Form&) override { return true; }
    void DestroyWindow(Form& form) override;
    void SetCaption(Form& form) override;

    void ShowDialog(Form& form) override;
    void RunModal(Form& form) override;
    void EndModal(Form& form) override;

    Menu* PopupMenu(Form& owner, Menu& menu) override;
    void MessageBox(const std::string& title, const std::string& text, BoxKind kind) override;
    [[noreturn]] void Exit(int status) override;

    // The hidden window of the program: it owns the dialogs, the menus and the timer.
    HWND ProgramWindow() const { return program_; }
    // Runs one message through the dialogs' keyboard handling or to its window.
    void Deliver(MSG& message);
    // Runs the message loop until End.
    [[noreturn]] void Run();
    // A menu or a box takes the keyboard from the player's window, and gives it back once it
    // has closed, while the game holds it.
    void TakeKeyboard(HWND window);
    void GiveKeyboardBack();

private:
    HWND program_ = nullptr;
    HHOOK keepPiecesInactive_ = nullptr;
    HWND menuOwner_ = nullptr;            // owns the pop-up menu while it is open
    std::map<Form*, bool> modalLoops_;    // whether each running modal loop may go on
    HWND keyboardBefore_ = nullptr;       // the player's window a box or menu took the keyboard from
    LARGE_INTEGER frequency_{}, started_{};
};

Win32Host& Host32();
// Dots per inch of the primary monitor.
UINT DotsPerInch();
// Registers a window class of the program with the arrow cursor.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background = nullptr);
Win32Window* WindowOf(Form& form);
HWND HwndOf(Form& form);
// The form whose native window this is, nullptr for any other window.
Form* FormOf(HWND window);

// Shaped windows (window.cpp).
void RegisterShapedClass();
HWND MakeShapedWindow(Form& form, bool topMost);
bool IsShapedWindow(HWND window);
// The window that owns the pop-up menu (boxes.cpp), owned by the program's window.
HWND MakeMenuOwner(HWND program);
// Dialogs (dialog.cpp).
void RegisterDialogClass();
std::unique_ptr<Win32Window> MakeDialog(Form& form, HWND owner);
bool IsDialogWindow(HWND window);
// The colour a shaped window paints where it is cut away; the window system shows nothing of
// it and lets presses through it.
constexpr COLORREF OutlineKey = RGB(0xFF, 0x00, 0xFE);
// Paints the pixels of `box` (window pixels) of a shaped window into `out`: the key outside the
// outline and beyond the window's own size, the window's pixels (as `pixels` gives them) inside,
// where a pixel of the key's colour is told from it by the lowest bit of its blue.
void PaintKeyed(const PixelRect& box, int width, int height, const PixelRegion* outline, Argb* out,
                int stride, const std::function<void(const PixelRect&, Argb*, int)>& pixels);
// The icon of a picture, at the given size; nullptr when it cannot be made.
HICON MakeIcon(const Picture& picture, int size);

constexpr UINT WakeMessage = WM_APP + 1;      // the timer's wake-up is due already
constexpr UINT CloseMessage = WM_APP + 2;     // a window's close, once its handler is left
constexpr UINT_PTR WakeTimer = 1;
constexpr UINT_PTR ScreenTimer = 2;           // a changed screen heard of, once it has settled

} // namespace rt
