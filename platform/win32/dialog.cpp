// Dialog forms: a fixed frame with a title bar and a close button, built from the form's labels
// (static controls in their named faces), push buttons, images and lines.
#include "win32/host.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace rt {

namespace {

// Turns a form into a native window with child controls and feeds what the player does there back
// to the form. ShowDialog builds the window through MakeDialog on first use and reuses it later,
// while RunModal pumps messages until the form is unloaded or EndModal clears its flag. DialogProc
// finds the form through the pointer stored in the window and maps button presses, Enter, Escape
// and the close button onto it. Lines get no window of their own and are drawn at each paint. The
// window class must be registered before the first dialog is made.
constexpr wchar_t DialogClass[] = L"PicoranDialog";
// Control ids start well above IDOK (1) and IDCANCEL (2), which the system sends for Enter and
// Escape, so neither can be mistaken for a button of the form.
constexpr int FirstControlId = 100;
constexpr DWORD DialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

// The face a label names at its size in points; the window's message font for "". A face the
// system lacks is stood in for by one of the same character set, so Japanese text stays
// Japanese wherever the named face is missing.
HFONT MakeFont(const FontSpec& face, UINT dpi)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    LOGFONTW font = metrics.lfMessageFont;
    // A negative height asks for the size of the characters without the font's internal leading,
    // as point sizes are meant: 9 points at 96 dpi give 9 * 96 / 72 = 12, so -12.
    font.lfHeight = -static_cast<LONG>(std::lround(face.Size * dpi / 72.0));
    font.lfWidth = 0;
    font.lfWeight = face.Bold ? FW_BOLD : FW_NORMAL;
    if (!face.Name.empty()) {
        const std::wstring name = Widen(face.Name);
        std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), L'\0');
        // At most 31 characters are copied into the zeroed array, so the name stays terminated
        // however long it is.
        std::copy_n(name.c_str(), std::min<size_t>(name.size(), LF_FACESIZE - 1), font.lfFaceName);
        font.lfCharSet = static_cast<BYTE>(face.Charset);
        font.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    }
    return CreateFontIndirectW(&font);
}

// An empty face name keeps the message font's own face and character set; size and weight still
// come from the FontSpec. The caller owns the font.
HFONT WindowFont(UINT dpi)
{
    FontSpec window;
    window.Size = 9;
    return MakeFont(window, dpi);
}

// The size is converted by itself, not as the difference of two converted edges, so controls of
// equal width get equal pixels wherever they lie.
RECT DialogRect(Single left, Single top, Single width, Single height)
{
    const int x = DialogPixelsX(left), y = DialogPixelsY(top);
    return RECT{x, y, x + DialogPixelsX(width), y + DialogPixelsY(height)};
}

// The lines of a dialog: horizontal and vertical ones as exact bands of their width below the
// line's own row (so the top row of a wide line stays put), slanted ones with a pen.
void PaintLines(Form& form, HDC dc)
{
    for (const std::string& name : form.Controls.Names()) {
        const auto* line = dynamic_cast<const Line*>(form.Controls(name));
        if (!line || !line->Visible())
            continue;
        const COLORREF colour = line->BorderColor < 0 ? GetSysColor(COLOR_BTNSHADOW)
                                                      : static_cast<COLORREF>(line->BorderColor);
        // A width of 0 still paints one pixel; the band would otherwise be empty.
        const int width = std::max(1, line->BorderWidth);
        const int x1 = DialogPixelsX(line->X1), y1 = DialogPixelsY(line->Y1);
        const int x2 = DialogPixelsX(line->X2), y2 = DialogPixelsY(line->Y2);
        if (y1 == y2 || x1 == x2) {
            // FillRect leaves out the right and bottom edges: a line from (10, 20) to (110, 20) of
            // width 2 becomes {10, 20, 110, 22} and fills rows 20 and 21.
            const RECT band = y1 == y2 ? RECT{std::min(x1, x2), y1, std::max(x1, x2), y1 + width}
                                       : RECT{x1, std::min(y1, y2), x1 + width, std::max(y1, y2)};
            HBRUSH brush = CreateSolidBrush(colour);
            FillRect(dc, &band, brush);
            DeleteObject(brush);
            continue;
        }
        HPEN pen = CreatePen(PS_SOLID, width, colour);
        HGDIOBJ old = SelectObject(dc, pen);
        MoveToEx(dc, x1, y1, nullptr);
        LineTo(dc, x2, y2);
        // The pen must be out of the device context before it can be deleted.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Null for messages that arrive while CreateWindowExW is still running, since MakeDialog
    // stores the form's pointer only afterwards; hence the checks below.
    Form* form = FormOf(hwnd);
    Win32Window* window = form ? WindowOf(*form) : nullptr;
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        if (form)
            PaintLines(*form, dc);
        EndPaint(hwnd, &paint);
        return 0;
    }
    case WM_CTLCOLORSTATIC:
        // Labels and the picture lie on the dialog's own face.
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    // The system's dialog keyboard handling asks this to learn which button Enter presses; 0 says
    // there is none.
    case DM_GETDEFID:
        if (window)
            for (const auto& [id, button] : window->buttons)
                if (button->Default)
                    return MAKELRESULT(id, DC_HASDEFID);
        return 0;
    case WM_COMMAND: {
        if (!window || HIWORD(wParam) != BN_CLICKED)
            return 0;
        int id = LOWORD(wParam);
        // Escape presses the cancel button; a box without one stays open.
        if (id == IDCANCEL) {
            // No button has the id 0, so without a cancel button the search below finds nothing
            // and the key is ignored.
            id = 0;
            for (const auto& [buttonId, button] : window->buttons)
                if (button->Cancel)
                    id = buttonId;
        }
        if (const auto found = window->buttons.find(id); found != window->buttons.end())
            ButtonClicked(*found->second);    // may unload the form: nothing after it
        return 0;
    }
    case WM_CLOSE:
        // The title bar's close button unloads the form, once this message is handled.
        PostMessageW(hwnd, CloseMessage, 0, 0);
        // Returning without DefWindowProcW keeps the system from destroying the window itself.
        return 0;
    case CloseMessage:
        if (form)
            CloseRequested(*form);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND AddControl(Win32Window& dialog, const wchar_t* kind, const std::wstring& text, DWORD style,
                Control& control, int id)
{
    const RECT at = DialogRect(control.Left(), control.Top(), control.Width(), control.Height());
    if (control.Visible())
        style |= WS_VISIBLE;
    // For a child window the menu argument carries the control's id, which comes back in
    // WM_COMMAND.
    return CreateWindowExW(0, kind, text.c_str(), WS_CHILD | style, at.left, at.top, at.right - at.left,
                           at.bottom - at.top, dialog.hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

} // namespace

void RegisterDialogClass()
{
    // A class background may be a system colour's index plus one in place of a brush.
    RegisterWindowClass(DialogClass, DialogProc, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
}

bool IsDialogWindow(HWND window)
{
    wchar_t name[32] = {};
    return GetClassNameW(window, name, 32) > 0 && std::wstring(name) == DialogClass;
}

// Returns null for an empty picture or when the system refuses; otherwise the caller owns the
// icon. The picture must hold data.
HICON MakeIcon(const Picture& picture, int size)
{
    const Bitmap& image = picture.data()->image;
    if (image.width <= 0 || image.height <= 0 || size <= 0)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    // A negative height puts the top row first in memory, matching the y * size + x below.
    header.bV5Height = -size;
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    if (!colour)
        return nullptr;
    // Each pixel of the picture enlarged to the icon's size without smoothing.
    auto* out = static_cast<Argb*>(bits);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            out[y * size + x] = image.At(x * image.width / size, y * image.height / size);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so these are ours to delete.
    DeleteObject(colour);
    DeleteObject(mask);
    return icon;
}

std::unique_ptr<Win32Window> MakeDialog(Form& form, HWND owner)
{
    const UINT dpi = DotsPerInch();
    const int clientWidth = DialogPixelsX(form.Style.ScaleWidth);
    const int clientHeight = DialogPixelsY(form.Style.ScaleHeight);
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectExForDpi(&frame, DialogStyle, FALSE, DialogExStyle, dpi);
    // The form gives the size of the client area; the adjusted rectangle has the frame and title
    // bar added around it, with left and top usually negative, so the differences are the outer
    // size.
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    int left = 0, top = 0;
    if (form.Style.CentreOnScreen) {
        // The whole box centred on the primary screen.
        const PixelRect screen = Host32().ScreenArea();
        left = screen.left + (screen.Width() - width) / 2;
        top = screen.top + (screen.Height() - height) / 2;
    }
    HWND hwnd = CreateWindowExW(DialogExStyle, DialogClass, Widen(form.Caption()).c_str(), DialogStyle, left, top,
                                width, height, owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    auto dialog = std::make_unique<Win32Window>(hwnd);
    // On failure the result is an object with a null window and no controls, not a null pointer.
    if (!hwnd)
        return dialog;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&form));
    if (form.Style.Icon) {
        for (const auto& [which, size] : {std::pair{ICON_SMALL, GetSystemMetricsForDpi(SM_CXSMICON, dpi)},
                                          std::pair{ICON_BIG, GetSystemMetricsForDpi(SM_CXICON, dpi)}})
            if (HICON icon = MakeIcon(*form.Style.Icon, size)) {
                dialog->icons.push_back(icon);
                SendMessageW(hwnd, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
            }
    }
    HFONT windowFont = WindowFont(dpi);
    // A control uses the font it is sent without copying it, so the fonts are kept with the
    // dialog.
    dialog->owned.push_back(windowFont);
    int id = FirstControlId;
    int focusIndex = INT_MAX;
    for (const std::string& name : form.Controls.Names()) {
        Control* c = form.Controls(name);
        HWND control = nullptr;
        if (auto* label = dynamic_cast<Label*>(c)) {
            control = AddControl(*dialog, L"STATIC", Widen(label->Caption), SS_LEFT | SS_NOPREFIX, *c, id);
            HFONT font = MakeFont(label->Font, dpi);
            dialog->owned.push_back(font);
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        } else if (auto* button = dynamic_cast<CommandButton*>(c)) {
            const DWORD style = WS_TABSTOP | (button->Default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
            control = AddControl(*dialog, L"BUTTON", Widen(button->Caption), style, *c, id);
            SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(windowFont), FALSE);
            dialog->buttons[id] = button;
            // The button with the lowest TabIndex gets the first focus; among equals the earlier
            // one stays.
            if (button->TabIndex < focusIndex) {
                dialog->focus = control;
                focusIndex = button->TabIndex;
            }
        } else if (auto* image = dynamic_cast<Image*>(c)) {
            control = AddControl(*dialog, L"STATIC", L"", SS_ICON | SS_REALSIZECONTROL, *c, id);
            if (image->Picture)
                if (HICON icon = MakeIcon(*image->Picture, image->Picture->PixelWidth())) {
                    dialog->icons.push_back(icon);
                    SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
                }
        }
        // Lines make no control and use up no id: label, line, button get 100, none, 101.
        if (control)
            ++id;
    }
    return dialog;
}

void Win32Host::ShowDialog(Form& form)
{
    if (!WindowOf(form)) {
        // A box kept out of the taskbar is owned by the program's hidden window.
        HWND owner = form.Style.ShowInTaskbar ? nullptr : program_;
        SetHostWindow(form, MakeDialog(form, owner));
    }
    Win32Window& dialog = *WindowOf(form);
    // The box asks for the player's answer: it takes the keyboard.
    ::ShowWindow(dialog.hwnd, SW_SHOW);
    // Activation puts the focus on the dialog itself, so the button's focus is set after this.
    TakeKeyboard(dialog.hwnd);
    if (dialog.focus)
        SetFocus(dialog.focus);
}

void Win32Host::RunModal(Form& form)
{
    // A form already unloaded has no window to wait on.
    if (!form.Loaded())
        return;
    // Both ways out are tested after each delivered message, so the Form object must outlive its
    // own unloading.
    modalLoops_[&form] = true;
    MSG message;
    while (form.Loaded() && modalLoops_[&form]) {
        if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
            // WM_QUIT is posted again so that the loop around this one ends too.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        Deliver(message);
    }
    modalLoops_.erase(&form);
}

// Only clears the flag: RunModal leaves once the message in progress is handled, and removes the
// entry itself. Without a running loop nothing happens.
void Win32Host::EndModal(Form& form)
{
    if (const auto loop = modalLoops_.find(&form); loop != modalLoops_.end())
        loop->second = false;
}

} // namespace rt
