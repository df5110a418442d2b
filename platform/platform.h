// Picoran's form runtime: windows with properties and events, a timer, menus, message boxes,
// the event pump, screen and program facts, and the window-system, drawing and system
// functions the shaping library calls. This header is the whole contract of the layer; the
// rest of the game never sees the toolkit underneath.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Numbers
// ---------------------------------------------------------------------------------------------

using Single = float;
using Double = double;

// The runtime's own error report: a message box naming the error and the handler it happened
// in, the same line on stderr, then the program ends with the error's number as exit status.
[[noreturn]] void RaiseRuntimeError(int number, const std::string& what);
constexpr int ErrOverflow = 6;         // "Overflow"
constexpr int ErrSubscript = 9;        // "Subscript out of range"
constexpr int ErrDivisionByZero = 11;  // "Division by zero"

// A 32-bit signed whole number whose arithmetic never wraps: an overflow is a runtime error.
class Long {
public:
    constexpr Long() = default;
    constexpr Long(int32_t value) : value_(value) {}
    explicit Long(double value);                         // rounded half to even, checked
    constexpr int32_t Value() const { return value_; }
    explicit operator double() const { return value_; }
    explicit operator float() const { return static_cast<float>(value_); }

    friend Long operator+(Long a, Long b);
    friend Long operator-(Long a, Long b);
    friend Long operator*(Long a, Long b);
    friend Long operator-(Long a);
    Long& operator+=(Long b) { return *this = *this + b; }
    Long& operator-=(Long b) { return *this = *this - b; }
    friend constexpr bool operator==(Long a, Long b) { return a.value_ == b.value_; }
    friend constexpr bool operator!=(Long a, Long b) { return a.value_ != b.value_; }
    friend constexpr bool operator<(Long a, Long b) { return a.value_ < b.value_; }
    friend constexpr bool operator>(Long a, Long b) { return a.value_ > b.value_; }
    friend constexpr bool operator<=(Long a, Long b) { return a.value_ <= b.value_; }
    friend constexpr bool operator>=(Long a, Long b) { return a.value_ >= b.value_; }

private:
    int32_t value_ = 0;
};

// Whole-number conversions: halves go to the even neighbour; out of range is an overflow.
Long CLng(double value);
double RoundHalfEven(double value);
// Integer division of the runtime: both operands made whole (half to even), the quotient
// truncated toward zero. Division by zero is the runtime's error 11.
Long IntDiv(double dividend, double divisor);
// Largest whole number not above the value, as the runtime's Int function.
double Int(double value);

// The numeric value at the start of a text: leading blanks skipped, then an optional sign,
// digits, a fraction and an exponent, stopping at the first character that cannot continue a
// decimal number; 0 when there is none. Infinite results stay infinite.
double Val(const std::string& text);
// Decimal text of a number: a blank before a non-negative one ("signed with a blank") or plain.
std::string Str(Long value);
std::string CStr(Long value);

// A loosely typed numeric argument: takes whole numbers, Long and floating point alike.
class Numeric {
public:
    constexpr Numeric(int value) : value_(value) {}
    constexpr Numeric(double value) : value_(value) {}
    constexpr Numeric(float value) : value_(value) {}
    Numeric(Long value) : value_(value.Value()) {}
    constexpr double Value() const { return value_; }

private:
    double value_;
};

// A fixed table indexed First..Last; an index outside is a runtime error.
template <class T, int First, int Last>
class Table {
public:
    T& operator()(Long index) { return items_[Slot(index)]; }
    const T& operator()(Long index) const { return items_[Slot(index)]; }
    static constexpr int Count = Last - First + 1;

private:
    static int Slot(Long index)
    {
        if (index.Value() < First || index.Value() > Last)
            RaiseRuntimeError(ErrSubscript, "Subscript out of range");
        return index.Value() - First;
    }
    T items_[Count] = {};
};

// ---------------------------------------------------------------------------------------------
// Properties: read like a field, written like a field, backed by the window they belong to.
// ---------------------------------------------------------------------------------------------

template <class T>
class Property {
public:
    Property(std::function<T()> get, std::function<void(T)> set)
        : get_(std::move(get)), set_(std::move(set)) {}
    Property(const Property&) = delete;
    Property& operator=(const Property& other) { set_(other.get_()); return *this; }
    Property& operator=(T value) { set_(std::move(value)); return *this; }
    template <class U, class = std::enable_if_t<!std::is_convertible_v<U, T>>>
    Property& operator=(U value) { set_(static_cast<T>(value)); return *this; }
    operator T() const { return get_(); }
    T operator()() const { return get_(); }
    template <class U>
    friend bool operator==(const Property& property, const U& value) { return property.get_() == value; }
    template <class U>
    friend bool operator!=(const Property& property, const U& value) { return !(property == value); }

private:
    std::function<T()> get_;
    std::function<void(T)> set_;
};

// ---------------------------------------------------------------------------------------------
// Pictures and persistent images
// ---------------------------------------------------------------------------------------------

// A colour as the runtime writes it: 0x00BBGGRR.
using Color = int32_t;
constexpr Color RGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// A bitmap picture, loaded from XPM text built into the program.
class Picture {
public:
    Picture();
    explicit Picture(const char* const* xpm);
    ~Picture();
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    int PixelWidth() const;
    int PixelHeight() const;
    Color Pixel(int x, int y) const;   // -1 where the picture is transparent
    struct Data;
    const Data* data() const { return data_.get(); }
    // The pixels never change once loaded; drawings made with them share them.
    const std::shared_ptr<const Data>& SharedData() const { return data_; }

private:
    std::shared_ptr<const Data> data_;
};

constexpr int32_t SRCCOPY = 0xCC0020;

// A persistent image (AutoRedraw): all drawing goes into a back buffer, a repaint shows it.
// The buffer keeps only what was drawn since its last Cls, so its size follows the drawing
// and not the window.
class Surface {
public:
    virtual ~Surface();
    const Long hdc;                       // the back buffer's drawing context
    void Cls();                           // forget the image: all BackColor again
    void PaintPicture(const Picture& picture, Single X, Single Y, int32_t rop = SRCCOPY);
    // The colour of every pixel nothing was drawn on since the last Cls.
    virtual Color SurfaceBackColor() const = 0;

protected:
    Surface();
};

// ---------------------------------------------------------------------------------------------
// Menus
// ---------------------------------------------------------------------------------------------

// One item of a window's menu tree. A caption of "-" makes a separator line.
class Menu {
public:
    Menu(std::string name, std::string caption);
    const std::string Name;
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    bool Checked = false;
    std::function<void()> Click;          // the item's Click handler, if it has one
    Menu& Add(std::string name, std::string caption);
    const std::vector<std::unique_ptr<Menu>>& Items() const { return items_; }
    bool IsSeparator() const { return Caption == "-"; }

private:
    std::vector<std::unique_ptr<Menu>> items_;
};

// ---------------------------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------------------------

class Form;

struct FontSpec {
    std::string Name;                     // "" for the window font
    Single Size = 9;                      // points
    bool Bold = false;
    int Charset = 0;                      // the character set the face must cover: 128 Japanese
};

// A child control of a form. Places and sizes are twips inside its container's client area.
class Control {
public:
    virtual ~Control();
    const std::string Name;
    const std::string Type;
    Property<Single> Left, Top, Width, Height;
    Property<bool> Visible;
    Form& Parent() const { return parent_; }

protected:
    Control(Form& parent, std::string type, std::string name);
    virtual void Changed() {}
    Single left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    Form& parent_;
    friend class Form;
};

// The standard picture control ("PictureBox"): a persistent image of its own size.
class PictureBox : public Control, public Surface {
public:
    PictureBox(Form& parent, std::string name);
    Property<int> BorderStyle, Appearance;
    Property<bool> AutoRedraw;
    Property<Color> BackColor;
    Property<Form*> Container;
    Color SurfaceBackColor() const override { return backColor_; }

private:
    int borderStyle_ = 1, appearance_ = 1;
    bool autoRedraw_ = false;
    Color backColor_ = RGB(255, 255, 255);
    Form* container_;
};

class Label : public Control {
public:
    Label(Form& parent, std::string name);
    std::string Caption;
    FontSpec Font;
};

class CommandButton : public Control {
public:
    CommandButton(Form& parent, std::string name);
    std::string Caption;
    bool Default = false;                 // Enter presses it
    bool Cancel = false;                  // Escape presses it
    int TabIndex = 0;
    std::function<void()> Click;
};

using PictureRef = const Picture*;

class Image : public Control {
public:
    Image(Form& parent, std::string name);
    PictureRef Picture = nullptr;
};

// A straight line between two points, in twips of the client area.
class Line : public Control {
public:
    Line(Form& parent, std::string name);
    Single X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    Color BorderColor = -1;               // -1: the default line colour
    int BorderWidth = 1;                  // pixels
};

// A form's child controls by name.
class ControlCollection {
public:
    explicit ControlCollection(Form& owner) : owner_(owner) {}
    // Adds a control of the given type ("PictureBox", "Label", "CommandButton", "Image",
    // "Line"); returns nullptr, adding nothing, when the name is taken or the type unknown.
    Control* Add(const std::string& type, const std::string& name);
    Control* operator()(const std::string& name) const;   // nullptr when there is none
    int Count() const { return static_cast<int>(controls_.size()); }
    std::vector<std::string> Names() const;           // in the order they were added
    void Clear() { controls_.clear(); }

private:
    Form& owner_;
    std::vector<std::unique_ptr<Control>> controls_;
};

// ---------------------------------------------------------------------------------------------
// Forms
// ---------------------------------------------------------------------------------------------

enum class FormBorder { None, FixedDialog };

// A window of the program. A form is loaded on first use: its native window is created,
// it joins Forms, and Form_Load runs. Geometry is in twips from the primary screen's
// top-left corner; a shaped form shows, and takes presses, only inside its outline.
class Form : public Surface {
public:
    explicit Form(std::string name);
    ~Form() override;
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    const std::string Name;
    const Long hwnd;
    Property<std::string> Caption, Tag;
    Property<bool> Visible, AutoRedraw;
    Property<Single> Left, Top, Width, Height;
    Property<Color> BackColor;
    ControlCollection Controls;

    void Move(Single left, Single top);
    // Shows a menu as a pop-up at the mouse position; returns when it has been dismissed and
    // the chosen item's Click handler, if any, has finished.
    void PopupMenu(Menu& menu);
    // Shows the form; with modal 1 returns only once the form has been unloaded.
    void Show(int modal = 0);
    bool Loaded() const;

    // Events
    virtual void Form_Load() {}
    virtual void Form_MouseDown(int /*Button*/, int /*Shift*/, Single /*X*/, Single /*Y*/) {}
    virtual void Form_QueryUnload(int& /*Cancel*/, int /*UnloadMode*/) {}
    // The screen's width or the bottom of its work area changed. It comes only between other
    // handlers, never inside a tick, a pause or a box, and no tick comes while it runs.
    virtual void Form_ScreenChange() {}

    // Design-time styles, set by a form's constructor. A dialog form is shown with a fixed
    // frame, a title bar and a close button; the other forms are borderless.
    struct Styles {
        FormBorder Border = FormBorder::None;
        bool ShowInTaskbar = false;               // a dialog's entry in the taskbar
        bool CentreOnScreen = false;              // a dialog centred at every showing
        Single ScaleWidth = 0, ScaleHeight = 0;   // client area of a dialog form, twips
        const Picture* Icon = nullptr;
    } Style;

    // The runtime's own state of the form and of its native window.
    struct Native;
    Native* native() const { return native_.get(); }
    void Load();                          // loads the form if it is not loaded yet
    Color SurfaceBackColor() const override { return backColor_; }

protected:
    virtual void Design() {}              // builds the design-time controls, at every load

private:
    friend void Unload(Form& form);
    std::string caption_, tag_;
    bool autoRedraw_ = false;
    Single left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    Color backColor_ = RGB(192, 192, 192);
    std::unique_ptr<Native> native_;
};

// The program's loaded forms, in the order they were loaded.
std::vector<Form*> Forms();
// Closes a form: runs Form_QueryUnload, then its native window goes and it leaves Forms.
// Using the form again loads it afresh.
void Unload(Form& form);

// The default instance of a form class: created and loaded on first use, made afresh on the
// first use after it was unloaded.
template <class T>
class FormRef {
public:
    T* operator->() { return &Get(); }
    T& operator*() { return Get(); }
    operator Form&() { return Get(); }
    T& Get()
    {
        if (!instance_ || !instance_->Loaded()) {
            if (instance_) Retire(std::move(instance_));
            instance_ = std::make_unique<T>();
            instance_->Load();
        }
        return *instance_;
    }

private:
    std::unique_ptr<T> instance_;
};
// Keeps an unloaded form alive until the event loop is back at its top level, so that a form
// unloaded from inside its own handler is never destroyed under it.
void Retire(std::unique_ptr<Form> form);

// ---------------------------------------------------------------------------------------------
// Timer, event pump, dialogs
// ---------------------------------------------------------------------------------------------

struct TimerData;

// A timer: one Tick per Interval (ms) while Enabled. Enabling, or a new Interval, starts a
// fresh interval. Ticks never nest: none is delivered while a Tick handler runs (also while it
// pumps events, shows a menu or a box), and ticks due meanwhile do not pile up.
class Timer {
public:
    // A timer of a form stops for good when its form is unloaded.
    explicit Timer(Form* owner = nullptr);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Property<Long> Interval;
    Property<bool> Enabled;
    std::function<void()> Tick;
    std::string Where = "Timer1_Timer";   // handler name for the runtime's error report

    Form* const Owner;

private:
    std::unique_ptr<TimerData> state_;
};

// Runs every pending event of the program (presses, repaints, menu commands), then returns.
// Timer ticks are among them only when no tick handler is running.
void DoEvents();

constexpr int vbOKOnly = 0;
// A modal message box with an OK button only and App.Title as caption.
int MsgBox(const std::string& prompt, int buttons = vbOKOnly);

// Stops the program at once from any depth: no further handler runs, every window goes,
// exit status 0 (or the given status).
[[noreturn]] void End(int status = 0);

// ---------------------------------------------------------------------------------------------
// Screen and program facts
// ---------------------------------------------------------------------------------------------

// Twips to whole pixels, the one rule of the whole program: both operands made whole (half to
// even), the quotient truncated toward zero. Pictures, outlines and windows all land on the
// pixels it gives, so they always agree.
Long TwipsToPixelsX(double twips);
Long TwipsToPixelsY(double twips);

struct ScreenFacts {
    Single Width() const;                 // width of the primary screen, twips
    Single Height() const;
    Single TwipsPerPixelX() const;        // 1440 / logical dots per inch
    Single TwipsPerPixelY() const;
};
extern const ScreenFacts Screen;

struct AppFacts {
    std::string Path() const;             // folder of the executable, no trailing separator
    std::string EXEName() const;          // file name of the executable without extension
    std::string Title() const;            // the program's title
};
extern const AppFacts App;

// Folders for the settings file, in the system's own spelling of paths ("/" between the
// names, or "\" on Windows, where paths also start with a drive letter).
bool FolderIsWritable(const std::string& folder);
// The user's configuration folder: on POSIX systems $XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; on Windows %APPDATA%. "" when none can be found.
std::string UserConfigFolder();
// Creates a folder and the folders above it that are missing; true when it exists afterwards.
bool MakeFolders(const std::string& folder);
// A name inside a folder, joined with the system's separator; a folder that ends in one (a
// root) takes no second one, and "" gives the name alone.
std::string PathInFolder(const std::string& folder, const std::string& name);

// A path as a one-line message shows it: as it is, unless a line break or another control
// character in it would split or garble the line; then in double quotes, with those characters,
// quotes and backslashes written as C escapes ("\n", "\x1b", "\"", "\\").
std::string PathForMessage(const std::string& path);

// Names the program after its executable, as the system records it, before any host has
// started: what is answered before the toolkit (the command line) reads App as the game does.
void NameProgram();

// One game at a time: makes this process the one that runs the game of the key (the real path
// of its settings file) for as long as it runs. False when another process of this user runs
// that game already: it has been asked to come to the front, a line on stderr says so, and
// this one should end.
bool ClaimGame(const std::string& key);

// Starts the runtime on the real display and runs the program until End. Prints one line and
// returns 1 when there is no display to run on.
int RunProgram(int argc, char** argv, const std::string& title, const Picture* icon,
               const std::function<void()>& loadStartupForm);
// Before RunProgram: under Wayland the program goes through XWayland even where the compositor
// would take the game's own surfaces. Nothing changes where there is one way only.
void UseX11Only();

// ---------------------------------------------------------------------------------------------
// Window-system, drawing and system functions, with the meaning the shaping library relies on.
// Regions and brushes are GDI objects: non-zero whole handles into one table, 0 meaning none.
// ---------------------------------------------------------------------------------------------

using HRGN = Long;
using HBRUSH = Long;
using HWND = Long;
using HDC = Long;

struct RECT {
    int32_t left, top, right, bottom;
};
struct RGNDATAHEADER {
    uint32_t dwSize, iType, nCount, nRgnSize;
    RECT rcBound;
};
struct XFORM {
    float eM11, eM12, eM21, eM22, eDx, eDy;
};
struct LOGBRUSH {
    uint32_t lbStyle;
    Color lbColor;
    uintptr_t lbHatch;
};

constexpr uint32_t RDH_RECTANGLES = 1;
// CombineRgn's modes: the intersection, union, either but not both, the first less the second,
// and a copy of the first.
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
constexpr int NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3, RGNERROR = 0;
constexpr uint32_t BS_SOLID = 0;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYFULLSCREEN = 17;
constexpr HWND HWND_TOPMOST = -1;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_SHOWWINDOW = 0x40;

// A region of the union of the record's rectangles. The record is accepted only when dwSize
// is 32, iType is RDH_RECTANGLES and count covers nCount rectangles; otherwise 0.
HRGN ExtCreateRegion(const XFORM* xform, uint32_t count, const void* rgnData);
HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN region, int32_t dx, int32_t dy);
int GetRgnBox(HRGN region, RECT* box);
bool DeleteObject(Long object);
// The window takes the region as its outline and frees its previous one; 0 removes the
// outline. Returns 0 on failure, when the region stays the caller's.
int SetWindowRgn(HWND window, HRGN region, bool redraw);
// Copies the window's outline into an existing region; RGNERROR when it has none.
int GetWindowRgn(HWND window, HRGN region);
int SelectClipRgn(HDC dc, HRGN region);
bool FillRgn(HDC dc, HRGN region, HBRUSH brush);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src,
            int32_t srcX, int32_t srcY, int32_t rop);

int32_t GetSystemMetrics(int index);
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                  uint32_t flags);
void Sleep(uint32_t milliseconds);

// The INI profile functions. A read copies at most size - 1 bytes of the value and a NUL, and
// returns the bytes copied; a missing file, section or key gives the default ("" for null), and
// so does a file that cannot be read, is not a regular file or is larger than 16 MB.
// A write replaces the file in one step (a new file renamed over the old), so a failed or
// interrupted write leaves the old file whole; it returns false when nothing was written. A
// file that is a symbolic link is written through it: its final target is replaced and the
// link stays as it is (a link to nothing has its target created). A file that cannot be read,
// is read-only (no write permission for us, or none for anyone, which also binds root) or too
// large is never replaced. Writers of one folder take turns, so none loses another's lines.
uint32_t GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, uint32_t size, const char* fileName);
bool WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName);

// Why the last WritePrivateProfileStringA of this thread returned false: the file concerned (a
// link's final target when the file is a link) and the reason in plain words for the player,
// such as "the disk is full", "permission denied", "the file is read-only" or "the file is
// larger than 16 MB". Both are empty after a write that succeeded.
struct ProfileError {
    std::string Path;
    std::string Reason;
};
ProfileError LastProfileError();
