// The Win32 host's screen facts, clock, timer, message pump and end, and the hidden window of
// the program that owns the timer, the dialogs and the menus.
#include "win32/host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace rt {

namespace {

Win32Host* current = nullptr;

constexpr wchar_t ProgramClass[] = L"PicoranProgram";

HMONITOR PrimaryMonitor() { return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY); }

PixelRect FromNative(const RECT& r) { return {r.left, r.top, r.right, r.bottom}; }

// A new resolution or a docked laptop comes as several changes in a row, the work area last:
// the game moves once they have stopped.
constexpr UINT ScreenSettleMs = 150;

LRESULT CALLBACK ProgramProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_DISPLAYCHANGE:
        SetTimer(window, ScreenTimer, ScreenSettleMs, nullptr);
        break;
    case WM_SETTINGCHANGE:
        if (wParam == SPI_SETWORKAREA)
            SetTimer(window, ScreenTimer, ScreenSettleMs, nullptr);
        break;
    case WM_TIMER:
        if (wParam == ScreenTimer) {
            KillTimer(window, ScreenTimer);
            ScreenChanged();
            return 0;
        }
        if (wParam != WakeTimer)
            break;
        // One wake-up per due time: the core asks for the next one as it runs the tick.
        KillTimer(window, WakeTimer);
        RunDueTimer();
        return 0;
    case WakeMessage:
        RunDueTimer();
        return 0;
    case WM_QUERYENDSESSION:
        // The Restart Manager asks so when an installer must replace the program's files: the
        // game keeps nothing unsaved (a best score is written as its game ends), so it closes
        // as at its own exit, and the installer needs no restart.
        if (lParam & ENDSESSION_CLOSEAPP) {
            CloseAllForms();
            End(0);
        }
        return TRUE;
    case WM_ENDSESSION:
        // The session ends: the program closes as at its own exit.
        if (wParam) {
            CloseAllForms();
            End(0);
        }
        return 0;
    case WM_CLOSE:
    case CloseMessage:
        // Asked to close from outside (a task manager's polite end): as at the menu's exit.
        CloseAllForms();
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// No piece is ever activated. A press cannot (WM_MOUSEACTIVATE), but Wine hands the keyboard
// to the launcher when a box or menu closes and no other program's window can take it, never-
// activate as it is, and stacks it over the spring.
LRESULT CALLBACK KeepPiecesInactive(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && IsShapedWindow(reinterpret_cast<HWND>(wParam)))
        return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

UINT DotsPerInch()
{
    UINT x = 0, y = 0;
    if (SUCCEEDED(GetDpiForMonitor(PrimaryMonitor(), MDT_EFFECTIVE_DPI, &x, &y)) && x > 0)
        return x;
    return 96;
}

Win32Host& Host32() { return *current; }

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure, HBRUSH background)
{
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = procedure;
    kind.hInstance = GetModuleHandleW(nullptr);
    kind.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = background;
    kind.lpszClassName = name;
    RegisterClassExW(&kind);
}

Win32Window::~Win32Window()
{
    if (paintDc) {
        SelectObject(paintDc, paintOld);
        DeleteDC(paintDc);
    }
    if (paintBitmap)
        DeleteObject(paintBitmap);
    if (hwnd)
        ::DestroyWindow(hwnd);
    for (HGDIOBJ object : owned)
        DeleteObject(object);
    for (HICON icon : icons)
        DestroyIcon(icon);
}

Win32Window* WindowOf(Form& form) { return static_cast<Win32Window*>(HostWindowOf(form)); }

HWND HwndOf(Form& form)
{
    Win32Window* window = WindowOf(form);
    return window ? window->hwnd : nullptr;
}

Form* FormOf(HWND window) { return reinterpret_cast<Form*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

Win32Host::Win32Host()
{
    current = this;
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&started_);
    RegisterWindowClass(ProgramClass, ProgramProc);
    RegisterShapedClass();
    RegisterDialogClass();
    keepPiecesInactive_ = SetWindowsHookExW(WH_CBT, KeepPiecesInactive, nullptr, GetCurrentThreadId());
    // A top-level window that is never shown: it can own boxes and the menu's owner, and it
    // hears the session end, which a message-only window would not.
    program_ = CreateWindowExW(WS_EX_TOOLWINDOW, ProgramClass, L"Picoran", WS_POPUP, 0, 0, 0, 0,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (program_)
        menuOwner_ = MakeMenuOwner(program_);
}

Win32Host::~Win32Host()
{
    if (program_)
        ::DestroyWindow(program_);
    if (keepPiecesInactive_)
        UnhookWindowsHookEx(keepPiecesInactive_);
    current = nullptr;
}

PixelRect Win32Host::ScreenArea()
{
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(PrimaryMonitor(), &info))
        return FromNative(info.rcMonitor);
    return PixelRect::Sized(0, 0, 1024, 768);
}

PixelRect Win32Host::WorkArea()
{
    RECT area{};
    if (SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0))
        return FromNative(area);
    return ScreenArea();
}

// Twips per pixel: 1440 twips an inch over the primary monitor's dots per inch.
double Win32Host::TwipsPerPixelX() { return static_cast<Single>(1440.0 / DotsPerInch()); }
double Win32Host::TwipsPerPixelY() { return static_cast<Single>(1440.0 / DotsPerInch()); }

int Win32Host::CaptionHeight() { return GetSystemMetricsForDpi(SM_CYCAPTION, DotsPerInch()); }

double Win32Host::Now()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - started_.QuadPart) * 1000.0 / static_cast<double>(frequency_.QuadPart);
}

void Win32Host::Sleep(uint32_t milliseconds) { ::Sleep(static_cast<DWORD>(milliseconds)); }

void Win32Host::WakeAt(double due)
{
    if (due < 0) {
        KillTimer(program_, WakeTimer);
        return;
    }
    const double wait = std::ceil(due - Now());
    if (wait <= 0) {
        KillTimer(program_, WakeTimer);
        PostMessageW(program_, WakeMessage, 0, 0);
        return;
    }
    SetTimer(program_, WakeTimer, static_cast<UINT>(std::min(wait, 1e9)), nullptr);
}

void Win32Host::Deliver(MSG& message)
{
    // Keys for a dialog (Enter, Tab, Escape) go through its keyboard handling first.
    if (message.hwnd) {
        HWND root = GetAncestor(message.hwnd, GA_ROOT);
        if (root && IsDialogWindow(root) && IsDialogMessageW(root, &message))
            return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

void Win32Host::PumpEvents()
{
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
            End(static_cast<int>(message.wParam));
        Deliver(message);
    }
}

void Win32Host::Run()
{
    MSG message;
    for (;;) {
        // With nothing else to do, not even a paint, the windows the game has yet to show are
        // made, hidden: the tick that shows them then only shows them.
        while (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && MakeWindowAhead()) {
        }
        if (GetMessageW(&message, nullptr, 0, 0) <= 0)
            break;
        Deliver(message);
    }
    End(0);
}

void Win32Host::Exit(int status)
{
    // The system takes every window of an ended process away with it.
    std::fflush(stdout);
    std::fflush(stderr);
    ExitProcess(static_cast<UINT>(status));
}

} // namespace rt
