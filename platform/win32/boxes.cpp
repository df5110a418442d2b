// The pop-up menu and message boxes, and the keyboard they and the dialogs take for a while.
#include "win32/host.h"

#include <functional>
#include <utility>

namespace rt {

namespace {

constexpr wchar_t MenuOwnerClass[] = L"PicoranMenuOwner";

LRESULT CALLBACK MenuOwnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        // Nothing of it shows: every pixel is the key.
        RECT all{};
        GetClientRect(hwnd, &all);
        HBRUSH key = CreateSolidBrush(OutlineKey);
        FillRect(reinterpret_cast<HDC>(wParam), &all, key);
        DeleteObject(key);
        return 1;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

} // namespace

HWND MakeMenuOwner(HWND program)
{
    RegisterWindowClass(MenuOwnerClass, MenuOwnerProc);
    HWND owner = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_LAYERED | WS_EX_TOPMOST, MenuOwnerClass, L"Picoran",
                                 WS_POPUP, 0, 0, 1, 1, program, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetLayeredWindowAttributes(owner, OutlineKey, 0, LWA_COLORKEY);
    return owner;
}

Menu* Win32Host::PopupMenu(Form&, Menu& menu)
{
    std::map<UINT, Menu*> items;
    UINT nextId = 1;
    std::function<HMENU(Menu&)> build = [&](Menu& from) {
        HMENU into = CreatePopupMenu();
        for (const auto& item : from.Items()) {
            if (!item->Visible)
                continue;
            const std::wstring caption = Widen(item->Caption);
            const UINT state = (item->Enabled ? MF_ENABLED : MF_GRAYED) | (item->Checked ? MF_CHECKED : 0);
            if (item->IsSeparator()) {
                AppendMenuW(into, MF_SEPARATOR, 0, nullptr);
            } else if (!item->Items().empty()) {
                AppendMenuW(into, MF_POPUP | state, reinterpret_cast<UINT_PTR>(build(*item)), caption.c_str());
            } else {
                items[nextId] = item.get();
                AppendMenuW(into, MF_STRING | state, nextId++, caption.c_str());
            }
        }
        return into;
    };
    HMENU popup = build(menu);
    POINT at{};
    GetCursorPos(&at);
    // A menu takes the keyboard while it is open and closes at a press elsewhere only when
    // its owner is in front; afterwards the window that had the keyboard gets it back. The
    // owner is a window on the screen, one pixel under the pointer that shows nothing, since
    // Wine gives the keyboard to no window that is not: Escape went to the player's window.
    SetWindowPos(menuOwner_, HWND_TOPMOST, at.x, at.y, 1, 1, SWP_SHOWWINDOW | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    TakeKeyboard(menuOwner_);
    // The menu opens at the pointer, downwards or, in the lower half of the work area where
    // the game lies, upwards: its corner is where the player pressed, never pushed aside.
    const PixelRect work = WorkArea();
    const UINT align = at.y > (work.top + work.bottom) / 2 ? TPM_BOTTOMALIGN : TPM_TOPALIGN;
    const UINT chosen = static_cast<UINT>(TrackPopupMenuEx(
        popup, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY | TPM_LEFTALIGN | align, at.x, at.y, menuOwner_,
        nullptr));
    PostMessageW(menuOwner_, WM_NULL, 0, 0);
    DestroyMenu(popup);                   // and its submenus with it
    ::ShowWindow(menuOwner_, SW_HIDE);
    GiveKeyboardBack();
    const auto found = items.find(chosen);
    return found == items.end() ? nullptr : found->second;
}

namespace {

// Gives the box the program's icon as it opens: the system's box has none of its own.
LRESULT CALLBACK BoxOpening(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND box = reinterpret_cast<HWND>(wParam);
        HINSTANCE program = GetModuleHandleW(nullptr);
        for (const auto& [which, metric] : {std::pair{ICON_SMALL, SM_CXSMICON}, std::pair{ICON_BIG, SM_CXICON}}) {
            const int size = GetSystemMetricsForDpi(metric, DotsPerInch());
            if (HANDLE icon = LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED))
                SendMessageW(box, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

void Win32Host::MessageBox(const std::string& title, const std::string& text, BoxKind kind)
{
    // A box the game waits on has no owner, so it keeps a taskbar entry and can always be
    // found; it bears the program's icon and comes to the front to take the answer.
    UINT style = MB_OK | MB_SETFOREGROUND;
    if (kind == BoxKind::Error)
        style |= MB_ICONERROR;
    HHOOK hook = SetWindowsHookExW(WH_CBT, BoxOpening, nullptr, GetCurrentThreadId());
    TakeKeyboard(nullptr);
    MessageBoxW(nullptr, Widen(text).c_str(), Widen(title).c_str(), style);
    GiveKeyboardBack();
    if (hook)
        UnhookWindowsHookEx(hook);
}

namespace {

bool OfThisProgram(HWND window)
{
    DWORD process = 0;
    return window && GetWindowThreadProcessId(window, &process) && process == GetCurrentProcessId();
}

} // namespace

void Win32Host::TakeKeyboard(HWND window)
{
    if (HWND before = GetForegroundWindow(); before && !OfThisProgram(before))
        keyboardBefore_ = before;
    if (window)
        SetForegroundWindow(window);
}

void Win32Host::GiveKeyboardBack()
{
    HWND before = std::exchange(keyboardBefore_, nullptr);
    // A player who went to another window meanwhile keeps it.
    HWND now = GetForegroundWindow();
    if (before && IsWindow(before) && (!now || OfThisProgram(now)))
        SetForegroundWindow(before);
}

} // namespace rt
