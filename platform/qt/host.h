// The desktop host: Qt 6 widgets on X11 (under Wayland, through XWayland).
//
// What it does, and does not:
// - Outlines: a shaped form is an override-redirect window, cut by an X shape (the widget's
//   mask); outside it the desktop shows and takes the mouse.
// - Stacking: the window manager stacks none of the pieces; the host keeps them in the core's
//   order, the top-most band above the rest, and watches the root window (RootWatch) to put
//   them back on top when another program's window comes up or is raised over them. A window
//   that keeps itself on top as stubbornly is left there after a few rounds.
// - Screen: the core's screen is the primary monitor, its pixel (0, 0) that monitor's corner;
//   the work area is worked out for that monitor from the panels' struts. Changes are taken
//   once they have settled.
// - Best score: not the host's. The POSIX system files keep it in picoran.ini beside the
//   executable, or in $XDG_CONFIG_HOME/picoran/ when that folder cannot be written.
// - Boxes: the menu a QMenu at the pointer; message boxes QMessageBoxes and dialog forms fixed
//   QDialogs built from their controls, both framed by the window manager.
// - Clock: the real one; the wake-up a single-shot QTimer, the pauses real waits.
#pragma once

#include "core/host.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

class QEventLoop;
class QTimer;
struct xcb_connection_t;
typedef struct _FcConfig FcConfig;
typedef struct _FcPattern FcPattern;

namespace rt {

class RootWatch;
class GameScreen;
class WakeUpTimer;
class WorkspaceWatch;

// The game's shaped windows in the order the core asks for (game_stack.cpp), bottom first: the top-most band
// above the rest, each window shown or raised going to the top of its band. The window system
// is told only what may differ from what it was told last.
class GameStack {
public:
    void Raise(Form& form, bool topMost);  // adds the form when it is not in the order yet
    void SetTopMost(Form& form, bool topMost);
    void Remove(Form& form);
    // Something of another program may lie above the game now: the next restack puts the whole
    // game back on top.
    void Covered() { covered_ = true; }
    // Brings the window system's stacking in line with the order.
    void Restack();
    std::vector<Form*> Order() const;
    // The native windows as last stacked, bottom first.
    const std::vector<uint32_t>& Shown() const { return told_; }

private:
    struct Entry {
        Form* form;
        bool topMost;
    };
    void Insert(Entry entry);
    std::vector<Entry> order_;
    std::vector<uint32_t> told_;           // the native windows as last stacked, bottom first
    bool covered_ = true;
};

class QtHost : public Host {
public:
    QtHost();
    ~QtHost() override;

    PixelRect ScreenArea() override;
    PixelRect WorkArea() override;
    double TwipsPerPixelX() override;
    double TwipsPerPixelY() override;
    int CaptionHeight() override;

    double Now() override;
    void Sleep(uint32_t milliseconds) override;
    void WakeAt(double due) override;
    void PumpEvents() override;
    void FormLoaded() override;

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

    // The monitor the game lies on, in desktop pixels: the core's screen pixel (0, 0) is its
    // top-left corner.
    virtual QRect GameMonitor() const;
    // Puts the game's windows back on top of everything, its own boxes above them.
    virtual void BringGameForward();
    // The game's shown shaped windows as the host stacks them, bottom first.
    std::vector<Form*> StackOrder() const { return stack_.Order(); }

protected:
    // For a host on another window system than X11: the toolkit's parts without the watch of
    // the X root and its monitors.
    struct WithoutX11 {};
    explicit QtHost(WithoutX11);
    // The game's windows stand on top as the game stacks them again, whatever was raised over
    // them meanwhile: once a menu or a box has closed, or another program's window came up.
    virtual void RestoreStacking();
    // The pop-up menu of a form's window is about to be shown at the pointer, and has closed.
    virtual void MenuOpens(Form&, QWidget&) {}
    virtual void MenuClosed(Form&) {}
    // Waits, ending the program as its own exit does when the session asks it to end meanwhile.
    static void SleepUnlessEnded(uint32_t milliseconds, const std::function<void()>& checkDisplay);

private:
    void ScreenSettled(const QPoint& oldOrigin);
    // Whether a window about to be shown overlaps one under it in the order that is still to
    // be mapped or to paint its first frame; the windows that waited, mapped once they may.
    bool MapsLater(Form& form) const;
    void MapWaiting();

    WakeUpTimer* wakeUp_ = nullptr;
    QMetaObject::Connection makeAhead_;  // the look for windows to make before the loop waits
    double nextWake_ = 0;                 // when it times out next, the host's clock
    double twipsPerPixel_ = 15;
    std::map<Form*, QEventLoop*> modalLoops_;
    GameStack stack_;
    std::vector<Form*> waiting_;          // shown by the core, not mapped yet (MapsLater)
    std::unique_ptr<RootWatch> watch_;
    std::unique_ptr<GameScreen> screen_;
};

// The Qt widget behind a form's window, kept in the form's native state.
struct QtWindow : HostWindow {
    explicit QtWindow(std::unique_ptr<QWidget> widget);
    ~QtWindow() override;
    QWidget* widget() const { return widget_.get(); }
    PixelRect geometry;                   // where the core placed it, the core's screen pixels

private:
    std::unique_ptr<QWidget> widget_;
};

QWidget* WidgetOf(Form& form);
QtHost& DesktopHost();

// The host's clock: milliseconds since it was first read.
double ElapsedMs();

// Conversions between the core's data and Qt's.
QRegion ToQRegion(const PixelRegion& region);
QRect ToQRect(const PixelRect& rect);
QColor ToQColor(Color color);
QImage ToQImage(const Picture& picture);

// Shaped windows (window.cpp).
std::unique_ptr<QWidget> MakeShapedWidget(Form& form);
void DetachShapedWidget(QWidget& widget);
// Whether a window of the game just shown has yet to paint for the first time.
bool FirstPaintAwaited();

// Dialogs (dialog.cpp).
std::unique_ptr<QWidget> MakeDialog(Form& form);
void DetachDialog(QWidget& widget);

// The X11 side (x11.cpp): requests the window manager takes in the standard way.
xcb_connection_t* X11Connection();        // the toolkit's own
uint32_t NativeWindow(QWidget& widget);   // the X window the widget shows in
uint32_t Atom(xcb_connection_t* connection, const char* name);   // one round trip
// Keeps a window out of the taskbar and the pager whatever type the toolkit gave it.
void SkipTaskbar(QWidget& widget, bool justMapped = false);
// Moves a mapped window straight through the X server, past the toolkit.
bool MoveDirectly(QWidget& widget, const QPoint& at);
// Asks the window manager for the frame it will put round a window, before it is mapped, and
// tells whether an event of the toolkit's says it has told it.
void RequestFrameExtents(QWidget& widget);
bool FrameExtentsChanged(void* xcbEvent);
// The toolkit's X11 platform (Qt 6.8) dereferences a null master device when an XInput 2
// device-changed event names a slave pointer it has not set up: XWayland sends one each time
// the compositor's seat gains a pointer, as it does whenever a virtual pointer is made. For a
// device it has set up the toolkit takes nothing from such an event, and it learns of devices
// added from the hierarchy events, so the host keeps these from it for as long as it runs.
// `inputOpcode`: the XInput extension's major opcode (0: none).
bool InputDeviceChangeKeptFromToolkit(const void* xcbEvent, uint8_t inputOpcode);
void KeepInputDeviceChangesFromToolkit();
[[noreturn]] void LostDisplay();
// Waits up to the time given, unless the session asks the program to end meanwhile: then it
// ends the program as its own exit does.
void WaitUnlessEnded(int milliseconds);

// What happens to the root window (root_watch.cpp): another program's window shown or raised
// over the game's, which puts the game back on top, and the work area changed. Watched on a
// connection of its own, so that the toolkit's view of the display is left as it is.
class RootWatch {
public:
    // `game`: the game's native windows as last stacked, bottom first (GameStack::Shown).
    RootWatch(const std::vector<uint32_t>& game, std::function<void()> covered,
              std::function<void()> workAreaChanged);
    ~RootWatch();
    xcb_connection_t* Connection() const { return connection_; }
    void Drain();                         // handles the events already read
    // Takes one event of the root window's, as read from the connection.
    void Handle(void* event);
    // Whether windows shown, hidden or gone, and changes to the struts of the windows read for
    // them, count as changes of the work area: where the window manager keeps none.
    void FollowStruts(bool follow);

    // A window of the root as the watch last heard of it.
    struct Sibling {
        uint32_t id;
        bool mapped;
        bool overrideRedirect;
        bool yielded = false;             // keeps itself on top: the game leaves it there
    };
    // The root's children as the watch knows them, bottom first.
    const std::vector<Sibling>& Siblings() const { return stack_; }

private:
    void ReadStack();
    std::vector<Sibling>::iterator Find(uint32_t window);
    void PlaceAbove(uint32_t window, uint32_t below, bool overrideRedirect);
    std::vector<Sibling>::iterator Cover();  // the highest window over a piece, or the end
    void CoveredSoon();
    bool StrutsMayHaveChanged(const void* event) const;
    xcb_connection_t* connection_ = nullptr;
    uint32_t root_ = 0, workAreaAtom_ = 0;
    uint32_t strutAtom_ = 0, partialStrutAtom_ = 0;   // asked for once the struts are followed
    bool followStruts_ = false;
    const std::vector<uint32_t>& game_;
    std::function<void()> covered_, workAreaChanged_;
    std::vector<Sibling> stack_;          // the root's children as the server stacks them,
    uint32_t stackRead_ = 0;              // bottom first, and the request that read them
    std::unique_ptr<QObject> owner_;      // the notifier and the rate limit's timer
    QTimer* limit_ = nullptr;
    double lastRestack_ = -1e9;           // the host's clock, milliseconds
    uint32_t lastCover_ = 0;              // the window the last restack went over
    int contests_ = 0;                    // how many times running it came back over at once
};

// The monitor the game lies on and its work area (screens.cpp): the primary monitor, with the
// panels' reserved strips worked out per monitor where the window manager gives one work area
// for all, or none at all. Changes are taken once they have settled.
class GameScreen {
public:
    GameScreen(RootWatch* watch, std::function<void(const QPoint& oldOrigin)> settled);
    ~GameScreen();
    QRect Monitor() const { return monitor_; }
    QRect WorkArea() const { return workArea_; }
    void ChangeSeen();                    // something changed: look again once it settles

private:
    void Read();
    RootWatch* watch_;
    std::function<void(const QPoint&)> settled_;
    QRect monitor_, workArea_;
    std::unique_ptr<QObject> owner_;
    QTimer* settle_ = nullptr;
    std::unique_ptr<WorkspaceWatch> workspaces_;
};

// The workspaces of a window manager that speaks i3's protocol on the socket named by SWAYSOCK
// or I3SOCK (workspaces.cpp). The part of the output named so that its visible workspace
// leaves to windows, in the pixels of the monitor that shows that output; empty where no such
// window manager answers, or it knows no such output.
QRect WorkspaceArea(const QString& output, const QRect& monitor);
// Tells of each change such a window manager reports of its workspaces, outputs and bars.
class WorkspaceWatch {
public:
    explicit WorkspaceWatch(std::function<void()> changed);
    ~WorkspaceWatch();

private:
    std::function<void()> changed_;
    int fd_ = -1;
    std::unique_ptr<QObject> owner_;      // the socket's notifier
};

// Fonts (fonts.cpp): the faces the version box names, with stand-ins where they are missing;
// font_check.cpp: whether any font has the program's Japanese texts.
void InstallFonts();
// The families the program's texts ask for: the application's font and each face a box names,
// each with the stand-ins taken in its place where it is missing.
std::vector<QStringList> FamiliesAskedFor();
// Every kana and kanji the program draws: its menu, its version box and its score message.
inline constexpr std::u32string_view JapaneseTexts = U"ハイスコアバージョン情報終了ピコランあなたのはです";
// Says once on stderr which fonts to install when none has the program's Japanese texts, and
// then narrows the toolkit's fonts to the faces the program's texts are drawn with: a second
// after start, or at once.
void CheckFonts();
void CheckFontsNow();
// Makes the desktop's font configuration, given, the toolkit's, with only the faces the
// program's texts come out in: the same faces the full one gives them (font_faces.cpp).
void DrawWithGameFacesOnly(FcConfig* desktop);
// Whether any font of the configuration's list matches the pattern.
bool SomeFontMatches(FcConfig* config, FcPattern* pattern);
bool DrawingWithGameFacesOnly();
// Gives back, once the event loop is free again, what the text of a menu or a box just closed
// made the toolkit hold (font_memory.cpp).
void ReleaseFontMemoryLater();
// Takes pages of files out of the program's resident memory, where none of them was ever
// written (file_pages.cpp): the code of the libraries named (by the start of their file names,
// or a folder ending in '/'), and fontconfig's cache files.
void GiveBackCodePages(std::initializer_list<std::string_view> libraries);
void GiveBackFontCachePages();
// Maps again, in one go, the pages of code given back that were in use then: for a menu or a
// box about to open.
void TakeBackCodePages();

// The window system the desktop host runs on, chosen at start-up from what the session offers:
// the compositor's own surfaces where it offers layer-shell and the build has the host for
// it, unless the player asked for X11; else X11, under Wayland through XWayland.
enum class WindowSystem { None, X11, LayerShell };
struct SessionOffer {
    bool x11Display = false;              // DISPLAY is set
    bool waylandDisplay = false;          // WAYLAND_DISPLAY is set
    bool layerShellBuilt = false;         // the build has the layer-shell host
    bool x11Asked = false;                // the player asked for X11
};
// offersLayerShell asks the compositor, and only when the answer can change the choice.
WindowSystem ChooseWindowSystem(const SessionOffer& offer, const std::function<bool()>& offersLayerShell);

// Starts the toolkit on the display and the runtime on this host, without running the event
// loop; false, after one line saying why, when there is no display (program.cpp).
bool StartDesktopHost(int& argc, char** argv, const std::string& title, const Picture* icon);

} // namespace rt
