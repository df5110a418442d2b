// The desktop host where it runs: on an X server of the test's own (one Xvfb for the whole
// run, two monitors and a panel's strut made by the test), with presses made through the X
// server as a player makes them, and through the toolkit's road to the form. As on the
// offscreen test host, no press reaches the game while a menu or a box is open.
#include "qt/host.h"
#include "stacking_cases.h"
#include "x_server.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The X screen: monitor B, 1024x768, on the left and the primary monitor A, 800x600, to its
// right, whose bottom a panel reserves. The core's screen is monitor A.
constexpr int ScreenWidth = 1824, ScreenHeight = 768;
const QRect MonitorA(1024, 0, 800, 600);
constexpr int PanelHeight = 30;

// A panel along the bottom or the top of a monitor, as its strut reserves it.
xserver::Strut BottomPanel(const QRect& monitor, int height)
{
    xserver::Strut strut;
    strut.bottom = ScreenHeight - (monitor.y() + monitor.height()) + height;
    strut.bottomStartX = monitor.x();
    strut.bottomEndX = monitor.x() + monitor.width() - 1;
    return strut;
}

xserver::Strut TopPanel(const QRect& monitor, int height)
{
    xserver::Strut strut;
    strut.top = monitor.y() + height;
    strut.topStartX = monitor.x();
    strut.topEndX = monitor.x() + monitor.width() - 1;
    return strut;
}

// How the test's desktop is laid out: the primary monitor A and one other or none, the panel, and
// the one work area a window manager gives for all monitors.
struct Layout {
    QRect A;
    const char* Other;                    // the other monitor's name, nullptr for none
    QRect OtherAt;
    xserver::Strut Panel;
    QRect WorkArea;                       // screen pixels
};

// The desktop the tests start on: monitor B on the left, A to its right with the panel along
// its bottom.
Layout Starting()
{
    return {MonitorA, "B", QRect(0, 0, 1024, 768), BottomPanel(MonitorA, PanelHeight),
            QRect(0, 0, ScreenWidth, MonitorA.height() - PanelHeight)};
}

// The desktop the tests run on, made before the toolkit starts: the monitors, and a panel's
// window reserving the bottom of monitor A, held on a connection of its own for the whole run.
// A test may lay it out anew (a monitor moved or added, the panel moved or resized) and puts it
// back as it was.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override
    {
        panel_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(panel_), 0);
        panelWindow_ = xserver::ReservePanel(panel_, Starting().Panel);
        ASSERT_TRUE(LayOut(Starting()));
        static int argc = 1;
        static char name[] = "qt_host_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(rt::StartDesktopHost(argc, argv, "ピコラン", nullptr));
    }

    // Lays the desktop out as the monitors' tool and a window manager would leave it.
    static bool LayOut(const Layout& layout)
    {
        const auto monitor = [](const QRect& r) {
            // The millimetres keep every monitor at 96 dots per inch.
            return std::to_string(r.width()) + "/" + std::to_string(r.width() * 254 / 960) + "x" +
                   std::to_string(r.height()) + "/" + std::to_string(r.height() * 254 / 960) + "+" +
                   std::to_string(r.x()) + "+" + std::to_string(r.y());
        };
        // Only a monitor that changes is set anew, as a monitors' tool tells the X server of it:
        // A once it has gone, the other under a new name before the old one goes. The screen's
        // one output belongs to A throughout: unclaimed, it would make a monitor of its own the
        // size of the screen.
        // Each step is let reach the toolkit before the next, as a player's steps would: given
        // back to back, they left the toolkit (Qt 6.4) with a monitor at its old place for good.
        const auto step = [](std::vector<std::string> argv) {
            const bool ran = xserver::Run(argv) == 0;
            if (QCoreApplication::instance()) {
                QElapsedTimer running;
                running.start();
                while (running.elapsed() < 200)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            return ran;
        };
        bool done = true;
        if (layout.Other != laidOut_.Other) {
            if (layout.Other)
                done = step({"xrandr", "--setmonitor", layout.Other, monitor(layout.OtherAt), "none"});
            if (laidOut_.Other)
                done = done && step({"xrandr", "--delmonitor", laidOut_.Other});
        }
        if (layout.A != laidOut_.A) {
            if (!laidOut_.A.isEmpty())
                done = done && step({"xrandr", "--delmonitor", "A"});
            done = done && step({"xrandr", "--setmonitor", "*A", monitor(layout.A), "screen"});
        }
        laidOut_ = layout;
        xserver::SetStrut(panel_, panelWindow_, layout.Panel);
        xserver::SetWorkArea(panel_, layout.WorkArea.x(), layout.WorkArea.y(), layout.WorkArea.width(),
                             layout.WorkArea.height());
        return done;
    }

private:
    static inline xcb_connection_t* panel_ = nullptr;   // held until the process ends, with the panel
    static inline uint32_t panelWindow_ = 0;
    static inline Layout laidOut_ = {QRect(), nullptr, QRect(), {}, QRect()};   // nothing laid out yet
};

// Lets the toolkit's events run until the condition holds; false once the X server has had
// far longer than it ever needs.
bool RunUntil(const std::function<bool()>& condition)
{
    QElapsedTimer running;
    running.start();
    while (!condition()) {
        if (running.elapsed() > 10000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The form's window is on the screen: mapped, cut and exposed by the X server.
bool Exposed(Form& form)
{
    return RunUntil([&] {
        DoEvents();
        QWidget* widget = rt::WidgetOf(form);
        return widget && widget->windowHandle() && widget->windowHandle()->isExposed();
    });
}

class Pressed : public Form {
public:
    Pressed() : Form("Pressed") {}
    void Form_MouseDown(int, int, Single X, Single Y) override
    {
        ++presses;
        at.push_back({X, Y});
    }
    int presses = 0;
    std::vector<std::pair<Single, Single>> at;   // where each press came, twips
};

class Box : public Form {
public:
    Box() : Form("Box")
    {
        Style.Border = FormBorder::FixedDialog;
        Style.CentreOnScreen = true;
        Style.ScaleWidth = 1500;
        Style.ScaleHeight = 750;
    }
};

class QtHostOnXServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        form.Load();
        form.Width = 1500;
        form.Height = 1500;
        // An L-shaped outline: its corner at (30, 30) lies inside the window but outside it.
        const HRGN outline = CreateRectRgn(0, 0, 50, 10);
        const HRGN leg = CreateRectRgn(0, 0, 10, 50);
        CombineRgn(outline, outline, leg, RGN_OR);
        DeleteObject(leg);
        SetWindowRgn(form.hwnd, outline, true);
        form.Visible = true;
    }
    void TearDown() override { Unload(form); }

    // A left press as the window system delivers it, at a pixel of the form's window.
    void PressWindow(int x, int y)
    {
        QWidget* widget = rt::WidgetOf(form);
        ASSERT_NE(widget, nullptr);
        QTest::mousePress(widget, Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseRelease(widget, Qt::LeftButton, {}, QPoint(x, y));
    }

    Pressed form;
};

// A press inside the outline reaches the form; one outside it does not, even where the window
// system lets it reach the window.
TEST_F(QtHostOnXServer, PressReachesTheFormInsideItsOutline)
{
    PressWindow(30, 30);
    DoEvents();
    EXPECT_EQ(form.presses, 0);
    PressWindow(40, 5);
    DoEvents();
    EXPECT_EQ(form.presses, 1);
}

// While a menu, a message box or a modal form is open, a press on the game's window is not the
// game's; once it is closed, presses reach the game again.
// A form loaded after every window so far was made still gets its window made, hidden, while
// the program waits, as the first ones did: its first showing then only shows it.
TEST_F(QtHostOnXServer, AFormLoadedLaterHasItsWindowMadeAhead)
{
    // The windows are made while the event loop waits, as it does in the game.
    const auto waitUntil = [](const std::function<bool()>& condition) {
        for (int i = 0; i < 200 && !condition(); ++i) {
            QEventLoop loop;
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return condition();
    };
    ASSERT_TRUE(Exposed(form));
    ASSERT_TRUE(waitUntil([] { return !rt::WindowsToMake(); }));
    Pressed later;
    later.Load();
    later.Width = 1500;
    later.Height = 1500;
    SetWindowRgn(later.hwnd, CreateRectRgn(0, 0, 10, 10), true);
    EXPECT_EQ(rt::WidgetOf(later), nullptr) << "made at once, not while the program waits";
    EXPECT_TRUE(waitUntil([&] { return rt::WidgetOf(later) != nullptr; }))
        << "no window made for the form loaded later";
    if (QWidget* widget = rt::WidgetOf(later))
        EXPECT_FALSE(widget->isVisible());
    Unload(later);
}

TEST_F(QtHostOnXServer, PressRefusedWhileAMenuOrABoxIsOpen)
{
    struct Case {
        const char* Name;
        std::function<void()> Open;
    };
    const auto closeModal = [] {
        if (QWidget* modal = QApplication::activeModalWidget())
            modal->close();
    };
    const Case cases[] = {
        {"pop-up menu",
         [&] {
             Menu menu("pop", "pop");
             menu.Add("item", "Item");
             QTimer::singleShot(0, [&] {
                 PressWindow(40, 5);
                 if (QWidget* popup = QApplication::activePopupWidget())
                     popup->close();
             });
             form.PopupMenu(menu);
         }},
        {"message box",
         [&] {
             QTimer::singleShot(0, [&] {
                 PressWindow(40, 5);
                 closeModal();
             });
             MsgBox("open");
         }},
        {"modal form",
         [&] {
             Box box;
             QTimer::singleShot(0, [&] {
                 PressWindow(40, 5);
                 closeModal();
             });
             box.Show(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        form.presses = 0;
        c.Open();
        DoEvents();
        EXPECT_EQ(form.presses, 0);
        PressWindow(40, 5);
        DoEvents();
        EXPECT_EQ(form.presses, 1);
    }
}

// A disabled item of the pop-up menu shows greyed, and a click on it chooses nothing (Qt 6.4
// leaves the menu open then, Qt 6.8 closes it); a click on an enabled item chooses that one.
TEST_F(QtHostOnXServer, ADisabledMenuItemClickedChoosesNothing)
{
    Menu menu("pop", "pop");
    Menu& off = menu.Add("off", "Off");
    off.Enabled = false;
    Menu& on = menu.Add("on", "On");
    struct Case {
        const char* Clicked;
        Menu* Chosen;
        bool Greyed;
    };
    const Case cases[] = {{"Off", nullptr, true}, {"On", &on, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Clicked);
        bool found = false, greyed = false;
        // The click comes once the menu is on the screen and the pointer has rested on the
        // item a moment, as a player's would: the toolkit takes no click on a menu before.
        std::function<void()> click = [&] {
            auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!popup || !popup->windowHandle() || !popup->windowHandle()->isExposed()) {
                QTimer::singleShot(10, click);
                return;
            }
            for (QAction* action : popup->actions()) {
                if (action->text() != c.Clicked)
                    continue;
                found = true;
                greyed = !action->isEnabled();
                const QPoint at = popup->actionGeometry(action).center();
                QTest::mouseMove(popup, at);
                QTimer::singleShot(100, popup, [popup, at] {
                    QTest::mouseClick(popup, Qt::LeftButton, {}, at);
                    // Dismissed, if the click left it open.
                    QTimer::singleShot(100, popup, [popup] {
                        if (popup->isVisible())
                            popup->close();
                    });
                });
            }
        };
        QTimer::singleShot(0, click);
        // However the click went, no menu stays open for good.
        QTimer::singleShot(5000, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        Menu* chosen = rt::DesktopHost().PopupMenu(form, menu);
        EXPECT_TRUE(found);
        EXPECT_EQ(greyed, c.Greyed);
        EXPECT_EQ(chosen, c.Chosen);
    }
}

// A box with the kinds of text the game's boxes draw: Japanese in a named face that stand-ins
// replace, Latin in another, and text in the window font.
class TextBox : public Box {
public:
    TextBox() { Caption = "Text"; }
    void Design() override
    {
        const auto label = [this](const char* name, Single top, const char* caption, FontSpec font) {
            auto* added = static_cast<Label*>(Controls.Add("Label", name));
            added->Left = 120;
            added->Top = top;
            added->Width = 2400;
            added->Height = 285;
            added->Caption = caption;
            added->Font = font;
        };
        label("Label1", 60, "ピコラン ハイスコア", {"ＭＳ Ｐ明朝", 9, true, 128});
        label("Label2", 360, "Version 1.0", {"Times New Roman", 9.75f, true, 0});
        label("Label3", 660, "Copyright (C) バージョン情報", {"", 9, false, 0});
    }
};

// What a box shows, as the toolkit draws it, while it is open.
QImage BoxPixels(const std::function<void()>& open, const std::function<QWidget*()>& box)
{
    QImage pixels;
    QTimer::singleShot(0, [&] {
        if (QWidget* widget = box()) {
            pixels = widget->grab().toImage();
            widget->close();
        }
    });
    open();
    // What the box made the toolkit hold is given back once the event loop is free again.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return pixels;
}

// A box opened after an earlier one draws its text exactly as the first did, hinting and
// glyphs included: after the fonts the first one loaded were given back, and once the
// toolkit's fonts are narrowed to the faces the game's texts use. A menu in between changes
// nothing either.
TEST_F(QtHostOnXServer, LaterBoxDrawsItsTextAsTheFirst)
{
    struct Case {
        const char* Name;
        std::function<void()> Open;
        std::function<QWidget*()> Box;
    };
    TextBox textBox;
    const Case cases[] = {
        {"dialog form", [&] { textBox.Show(1); }, [&] { return rt::WidgetOf(textBox); }},
        {"message box", [] { MsgBox("あなたのハイスコアは 120 です"); },
         [] { return QApplication::activeModalWidget(); }},
    };
    const auto menu = [&] {
        Menu popup("pop", "pop");
        popup.Add("item", "ハイスコア 終了");
        QTimer::singleShot(0, [] {
            if (QWidget* open = QApplication::activePopupWidget())
                open->close();
        });
        form.PopupMenu(popup);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    };
    std::vector<QImage> first;
    for (const Case& c : cases) {
        first.push_back(BoxPixels(c.Open, c.Box));
        ASSERT_FALSE(first.back().isNull()) << c.Name;
    }
    for (int round = 0; round < 3; ++round) {
        if (round == 1)
            rt::CheckFontsNow();
        if (round == 2)
            menu();
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(std::string(cases[i].Name) + ", round " + std::to_string(round));
            const QImage later = BoxPixels(cases[i].Open, cases[i].Box);
            ASSERT_EQ(later.size(), first[i].size());
            EXPECT_TRUE(later == first[i]) << "the text is drawn otherwise than in the first box";
        }
    }
    EXPECT_TRUE(rt::DrawingWithGameFacesOnly());
}

// The game's windows as the X server stacks them, bottom first, by their forms' names.
std::string ServerStacking(Form* (&forms)[3])
{
    std::map<uint32_t, std::string> names;
    for (Form* form : forms)
        if (QWidget* widget = rt::WidgetOf(*form); widget && widget->isVisible())
            names[rt::NativeWindow(*widget)] = form->Name;
    xcb_connection_t* c = rt::X11Connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    std::string order;
    auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
    if (!tree)
        return order;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        if (const auto found = names.find(children[i]); found != names.end())
            order += found->second;
    std::free(tree);
    return order;
}

// The desktop host stacks the game's windows by the same band rule as the test host, on the
// X server itself: top-most windows above the others, a window shown or raised at the top of
// its own band.
TEST_F(QtHostOnXServer, StacksByTheBandRule)
{
    Unload(form);
    for (const stacking::Case& c : stacking::Cases()) {
        SCOPED_TRACE(c.Name);
        stacking::Windows windows;
        stacking::Run(c, windows.forms);
        std::string order;
        for (Form* stacked : rt::DesktopHost().StackOrder())
            order += stacked->Name;
        EXPECT_EQ(order, c.Order);
        // A window over another is mapped once the one below has painted: the server's order
        // is taken once the toolkit has had its events.
        EXPECT_TRUE(RunUntil([&] { return ServerStacking(windows.forms) == c.Order; }))
            << "the X server stacks " << ServerStacking(windows.forms) << ", not " << c.Order;
        for (Form* shown : windows.forms)
            Unload(*shown);
    }
    form.Load();
}

// The windows mapped on the X server while the test watches, in the order they were mapped, by
// their forms' names.
class MapWatch {
public:
    explicit MapWatch(Form* (&forms)[3]) : c_(xcb_connect(nullptr, nullptr)), forms_(forms)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_change_window_attributes(c_, root, XCB_CW_EVENT_MASK, mask);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    ~MapWatch() { xcb_disconnect(c_); }
    const std::string& Mapped()
    {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        // A form's window is made when it is first shown, or ahead of that.
        std::map<uint32_t, std::string> names;
        for (Form* form : forms_)
            if (QWidget* widget = rt::WidgetOf(*form))
                names[rt::NativeWindow(*widget)] = form->Name;
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto found = names.find(reinterpret_cast<xcb_map_notify_event_t*>(event)->window);
                if (found != names.end())
                    mapped_ += found->second;
            }
            std::free(event);
        }
        return mapped_;
    }

private:
    xcb_connection_t* c_;
    Form* (&forms_)[3];
    std::string mapped_;
};

// Some compositors stack the game's windows in the order they were first shown, whatever the X
// server stacks above what: a window shown over one that has yet to paint its first frame is
// mapped once that one has, so that the order of mapping is the stacking order. Windows that
// do not overlap, or shown over one already painted, are mapped at once as ever.
TEST_F(QtHostOnXServer, MapsAWindowOverAnotherOnceThatOneHasPainted)
{
    struct Case {
        const char* Name;
        std::vector<stacking::Step> Steps;    // run without events in between
        std::string MappedAtOnce;             // by the end of the steps
        std::string Mapped;                   // once events have run, in the order of mapping
        std::string Stacked;
    };
    using stacking::Op;
    // A and B lie on one another, C beside them.
    const Case cases[] = {
        {"a window over one yet to paint waits for it",
         {{Op::ShowTopMost, 0}, {Op::ShowTopMost, 1}}, "A", "AB", "AB"},
        {"the waiting window is mapped in the stacking order, after one beside them",
         {{Op::Show, 0}, {Op::Show, 1}, {Op::Show, 2}}, "AC", "ACB", "ABC"},
        {"a window that overlaps nothing maps at once",
         {{Op::Show, 2}, {Op::Show, 0}}, "CA", "CA", "CA"},
        {"a waiting window hidden again is never mapped",
         {{Op::Show, 0}, {Op::Show, 1}, {Op::Hide, 1}}, "A", "A", "A"},
        {"a waiting window raised keeps its place in the order",
         {{Op::Show, 0}, {Op::Show, 1}, {Op::Show, 2}, {Op::Raise, 1}}, "AC", "ACB", "ACB"},
    };
    Unload(form);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        stacking::Windows windows;
        windows.c.Move(3000, 0);
        MapWatch watch(windows.forms);
        constexpr HWND NotTopMost = -2;
        for (const stacking::Step& step : c.Steps) {
            Form& form = *windows.forms[step.form];
            switch (step.op) {
            case Op::ShowTopMost:
                SetWindowPos(form.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
                break;
            case Op::Show: form.Visible = true; break;
            case Op::Raise: SetWindowPos(form.hwnd, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE); break;
            case Op::LeaveBand: SetWindowPos(form.hwnd, NotTopMost, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE); break;
            case Op::Hide: form.Visible = false; break;
            }
        }
        EXPECT_EQ(watch.Mapped(), c.MappedAtOnce);
        EXPECT_TRUE(RunUntil([&] { return ServerStacking(windows.forms) == c.Stacked; }))
            << "stacked " << ServerStacking(windows.forms);
        EXPECT_TRUE(RunUntil([&] { return watch.Mapped() == c.Mapped; })) << "mapped " << watch.Mapped();
        for (Form* shown : windows.forms)
            Unload(*shown);
    }
    form.Load();
}

// A piece that lies on the work area's bottom, as the game's do, and lays itself out there again
// whenever it hears that the screen changed.
class Piece : public Form {
public:
    Piece() : Form("Piece") {}
    void Form_ScreenChange() override
    {
        ++changes;
        if (follows)
            LayOut();
    }
    void LayOut()
    {
        const int bottom = GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION);
        Move(LeftPx * Screen.TwipsPerPixelX(), (bottom - SizePx) * Screen.TwipsPerPixelY());
    }
    static constexpr int LeftPx = 100, SizePx = 20;
    int changes = 0;
    bool follows = true;                  // lays itself out again when the screen changes
};

// A piece shown on the work area's bottom, for the tests of a desktop that changes.
class ShownPiece {
public:
    ShownPiece()
    {
        piece.Load();
        piece.Width = Piece::SizePx * Screen.TwipsPerPixelX();
        piece.Height = Piece::SizePx * Screen.TwipsPerPixelY();
        piece.LayOut();
        piece.Visible = true;
    }
    ~ShownPiece() { Unload(piece); }
    // Where its window should lie on the screen: on the monitor, on the bottom of the work area
    // (the monitor's own pixels).
    static QRect Expected(const QRect& monitor, int workAreaBottom)
    {
        return QRect(monitor.x() + Piece::LeftPx, monitor.y() + workAreaBottom - Piece::SizePx, Piece::SizePx,
                     Piece::SizePx);
    }
    // Where the X server has its window, screen pixels.
    QRect Shown()
    {
        QWidget* widget = rt::WidgetOf(piece);
        if (!widget || !widget->isVisible())
            return {};
        xcb_connection_t* c = rt::X11Connection();
        auto* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, rt::NativeWindow(*widget)), nullptr);
        if (!g)
            return {};
        const QRect geometry(g->x, g->y, g->width, g->height);
        std::free(g);
        return geometry;
    }
    // Whether it comes to lie there while events run.
    bool ComesTo(const QRect& expected)
    {
        return RunUntil([&] {
            DoEvents();
            return Shown() == expected;
        });
    }
    Piece piece;
};

std::string Describe(const QRect& r)
{
    return std::to_string(r.width()) + "x" + std::to_string(r.height()) + "+" + std::to_string(r.x()) + "+" +
           std::to_string(r.y());
}

// A panel moved or resized changes the work area alone, the screen staying as it was: the host
// takes the new work area once it has settled, every form hears of it once, and a piece laid out
// again on the work area's bottom lies there on the monitor.
TEST_F(QtHostOnXServer, APanelMovedOrResizedAloneMovesThePieces)
{
    Unload(form);
    rt::QtHost& host = rt::DesktopHost();
    struct Case {
        const char* Name;
        xserver::Strut Panel;
        QRect WorkArea;                   // the window manager's, screen pixels
        int Top, Bottom;                  // the game's work area, the monitor's pixels
    };
    const Case cases[] = {
        {"the panel grown to 60 pixels", BottomPanel(MonitorA, 60), QRect(0, 0, ScreenWidth, 540), 0, 540},
        {"the panel moved to the top", TopPanel(MonitorA, PanelHeight), QRect(0, 30, ScreenWidth, 738), 30, 600},
        {"the panel back as it was", Starting().Panel, Starting().WorkArea, 0, 570},
    };
    ShownPiece shown;
    ASSERT_TRUE(Exposed(shown.piece));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const int heard = shown.piece.changes;
        Layout layout = Starting();
        layout.Panel = c.Panel;
        layout.WorkArea = c.WorkArea;
        ASSERT_TRUE(Desktop::LayOut(layout));
        EXPECT_TRUE(RunUntil([&] {
            DoEvents();
            return shown.piece.changes > heard;
        })) << "the forms never heard of the new work area";
        EXPECT_EQ(shown.piece.changes, heard + 1);
        EXPECT_EQ(host.WorkArea().top, c.Top);
        EXPECT_EQ(host.WorkArea().bottom, c.Bottom);
        EXPECT_EQ(Describe(rt::ToQRect(host.ScreenArea())), "800x600+0+0");
        EXPECT_EQ(host.GameMonitor(), MonitorA);
        const QRect expected = ShownPiece::Expected(MonitorA, c.Bottom);
        EXPECT_TRUE(shown.ComesTo(expected))
            << "the piece lies at " << Describe(shown.Shown()) << ", not " << Describe(expected);
    }
    form.Load();
}

// The primary monitor moves on the screen, its size as it was (moved down, left alone at the
// screen's edge, then a monitor added to its left): the game's screen stays that monitor and its
// pixels go along with it, so that a form still lies where it was on it, even one that never
// lays itself out again. (The monitors' tool and the panel reach the X server one after the
// other, so the host may see the steps between; only where they end counts.)
TEST_F(QtHostOnXServer, PiecesGoAlongWithAPrimaryMonitorThatMoves)
{
    Unload(form);
    rt::QtHost& host = rt::DesktopHost();
    const int bottom = MonitorA.height() - PanelHeight;
    const QRect lower(MonitorA.x(), ScreenHeight - MonitorA.height(), MonitorA.width(), MonitorA.height());
    const QRect leftmost(0, 0, MonitorA.width(), MonitorA.height());
    struct Case {
        const char* Name;
        Layout Desktop;
    };
    const Case cases[] = {
        {"the primary monitor moved down",
         {lower, "B", QRect(0, 0, 1024, 768), BottomPanel(lower, PanelHeight),
          QRect(0, 0, ScreenWidth, ScreenHeight - PanelHeight)}},
        {"the primary monitor alone, at the screen's left edge",
         {leftmost, nullptr, QRect(), BottomPanel(leftmost, PanelHeight), QRect(0, 0, ScreenWidth, bottom)}},
        {"a monitor added to its left", Starting()},
    };
    ShownPiece shown;
    shown.piece.follows = false;
    ASSERT_TRUE(Exposed(shown.piece));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(Desktop::LayOut(c.Desktop));
        EXPECT_TRUE(RunUntil([&] {
            DoEvents();
            return host.GameMonitor() == c.Desktop.A && host.WorkArea().bottom == bottom;
        })) << "the game's monitor is " << Describe(host.GameMonitor()) << ", not " << Describe(c.Desktop.A)
            << ", its work area's bottom " << host.WorkArea().bottom << ", not " << bottom;
        EXPECT_EQ(Describe(rt::ToQRect(host.ScreenArea())), "800x600+0+0");
        const QRect expected = ShownPiece::Expected(c.Desktop.A, bottom);
        EXPECT_TRUE(shown.ComesTo(expected))
            << "the piece lies at " << Describe(shown.Shown()) << ", not " << Describe(expected);
    }
    form.Load();
}

// The core's screen is the primary monitor of several, its pixel (0, 0) that monitor's top-left
// corner, and its work area that monitor less the strip its panel reserves, however the
// window manager's one work area for all monitors reads.
TEST_F(QtHostOnXServer, ScreenIsThePrimaryMonitorLessItsPanel)
{
    rt::QtHost& host = rt::DesktopHost();
    struct Case {
        const char* Name;
        rt::PixelRect Got, Expected;
    };
    const Case cases[] = {
        {"the screen", host.ScreenArea(), rt::PixelRect::Sized(0, 0, MonitorA.width(), MonitorA.height())},
        {"the work area", host.WorkArea(),
         rt::PixelRect::Sized(0, 0, MonitorA.width(), MonitorA.height() - PanelHeight)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(c.Got.left, c.Expected.left);
        EXPECT_EQ(c.Got.top, c.Expected.top);
        EXPECT_EQ(c.Got.right, c.Expected.right);
        EXPECT_EQ(c.Got.bottom, c.Expected.bottom);
    }
    EXPECT_EQ(host.GameMonitor(), MonitorA);
    EXPECT_EQ(Screen.Width(), MonitorA.width() * Screen.TwipsPerPixelX());
    EXPECT_EQ(Screen.Height(), MonitorA.height() * Screen.TwipsPerPixelY());
}

// A press the X server delivers at a screen pixel reaches the form at its own pixel, also where
// the form's window starts inside the form (its outline's box) and the monitor inside the
// screen; one outside the outline goes to the desktop underneath.
TEST_F(QtHostOnXServer, PressThroughTheXServerReachesTheFormAtItsPixel)
{
    Unload(form);
    Pressed pressed;
    pressed.Load();
    constexpr int LeftPx = 100, TopPx = 200;
    pressed.Move(LeftPx * Screen.TwipsPerPixelX(), TopPx * Screen.TwipsPerPixelY());
    pressed.Width = 100 * Screen.TwipsPerPixelX();
    pressed.Height = 100 * Screen.TwipsPerPixelY();
    SetWindowRgn(pressed.hwnd, CreateRectRgn(7, 19, 60, 80), true);
    pressed.Visible = true;
    ASSERT_TRUE(Exposed(pressed));
    const auto twips = [](int x, int y) {
        return std::pair<Single, Single>(x * Screen.TwipsPerPixelX(), y * Screen.TwipsPerPixelY());
    };
    // Every press is followed by one at this pixel, which the X server delivers after it: once
    // that one is in, so is the press before it, if it reached the window at all.
    constexpr int LastX = 40, LastY = 50;
    struct Case {
        int X, Y;                         // form pixels
        bool Reaches;
    };
    const Case cases[] = {{20, 30, true}, {7, 19, true}, {59, 79, true}, {5, 40, false}, {30, 10, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.X) + ", " + std::to_string(c.Y));
        pressed.at.clear();
        const auto screen = [](int x, int y) {
            return std::vector<std::string>{"mousemove", "--sync", std::to_string(MonitorA.x() + LeftPx + x),
                                            std::to_string(MonitorA.y() + TopPx + y), "click", "1"};
        };
        std::vector<std::string> argv = {"xdotool"};
        for (const auto& press : {screen(c.X, c.Y), screen(LastX, LastY)})
            argv.insert(argv.end(), press.begin(), press.end());
        std::vector<std::pair<Single, Single>> expected;
        if (c.Reaches)
            expected.push_back(twips(c.X, c.Y));
        expected.push_back(twips(LastX, LastY));
        ASSERT_EQ(xserver::Run(argv), 0);
        ASSERT_TRUE(RunUntil([&] { return pressed.at.size() >= expected.size(); }));
        EXPECT_EQ(pressed.at, expected);
    }
    Unload(pressed);
    form.Load();
}

// A bar of another program on a connection of its own: a window with struts, shown in a frame
// of its own as i3 shows its bars, or straight on the root.
class Bar {
public:
    explicit Bar(bool framed)
    {
        c_ = xcb_connect(nullptr, nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const uint32_t leftAlone[] = {1};
        xcb_window_t parent = screen->root;
        if (framed) {
            frame_ = xcb_generate_id(c_);
            xcb_create_window(c_, XCB_COPY_FROM_PARENT, frame_, screen->root, 0, 0, 10, 10, 0,
                              XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                              leftAlone);
            parent = frame_;
        }
        window_ = xcb_generate_id(c_);
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, parent, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, leftAlone);
        Sync();
    }
    ~Bar() { xcb_disconnect(c_); }
    // A partial strut along one edge of monitor A, its width counted from the screen's edge.
    void Reserve(const char* edge, uint32_t width)
    {
        xserver::Strut strut;
        const uint32_t acrossA[] = {static_cast<uint32_t>(MonitorA.x()),
                                    static_cast<uint32_t>(MonitorA.x() + MonitorA.width() - 1)};
        if (std::strcmp(edge, "top") == 0)
            strut.top = width, strut.topStartX = acrossA[0], strut.topEndX = acrossA[1];
        else if (std::strcmp(edge, "bottom") == 0)
            strut.bottom = width, strut.bottomStartX = acrossA[0], strut.bottomEndX = acrossA[1];
        else
            strut.left = width, strut.leftStartY = 0, strut.leftEndY = MonitorA.height() - 1;
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, rt::Atom(c_, "_NET_WM_STRUT_PARTIAL"),
                            XCB_ATOM_CARDINAL, 32, 12, &strut);
        Sync();
    }
    // A strut of the old kind only, spanning its whole edge.
    void ReserveWholeTop(uint32_t height)
    {
        xcb_delete_property(c_, window_, rt::Atom(c_, "_NET_WM_STRUT_PARTIAL"));
        const uint32_t strut[] = {0, 0, height, 0};
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, rt::Atom(c_, "_NET_WM_STRUT"), XCB_ATOM_CARDINAL,
                            32, 4, strut);
        Sync();
    }
    void Show(bool shown)
    {
        for (xcb_window_t w : {window_, frame_})
            if (w != XCB_WINDOW_NONE)
                shown ? xcb_map_window(c_, w) : xcb_unmap_window(c_, w);
        Sync();
    }

private:
    void Sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
    xcb_connection_t* c_ = nullptr;
    xcb_window_t frame_ = XCB_WINDOW_NONE, window_ = XCB_WINDOW_NONE;
};

// A window manager that keeps no work area (i3; XWayland under sway): the root's
// _NET_WORKAREA goes for the life of this, and the starting desktop's comes back after it.
class NoWorkAreaKept {
public:
    NoWorkAreaKept()
    {
        xcb_connection_t* c = rt::X11Connection();
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_delete_property(c, screen->root, rt::Atom(c, "_NET_WORKAREA"));
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~NoWorkAreaKept() { Desktop::LayOut(Starting()); }
};

// The work area's top, bottom and left in the core's pixels, once it has settled at what is
// expected: the host takes a change once the reports of it have been quiet for a moment.
bool WorkAreaBecomes(int left, int top, int bottom)
{
    rt::QtHost& host = rt::DesktopHost();
    return RunUntil([&] {
        const rt::PixelRect area = host.WorkArea();
        return area.left == left && area.top == top && area.bottom == bottom;
    });
}

// Where the window manager keeps no work area (i3; XWayland under sway), the work area is the
// primary monitor less the struts of the windows shown, and follows them: a bar shown straight
// on the root or in a frame, moved to another edge, turned into the old kind of strut, hidden,
// and started again.
TEST_F(QtHostOnXServer, WorkAreaFollowsTheStrutsOfTheWindowsShown)
{
    const NoWorkAreaKept noWorkArea;
    constexpr int PanelTop = 600 - PanelHeight;  // the listed panel of the fixture stays
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "in a frame" : "on the root");
        auto bar = std::make_unique<Bar>(framed);
        struct Step {
            const char* Name;
            std::function<void()> Apply;
            int Left, Top, Bottom;
        };
        const Step steps[] = {
            {"reserving before it is shown", [&] { bar->Reserve("top", 40); }, 0, 0, PanelTop},
            {"shown", [&] { bar->Show(true); }, 0, 40, PanelTop},
            {"moved to the bottom", [&] { bar->Reserve("bottom", ScreenHeight - 600 + 50); }, 0, 0, 550},
            {"moved to the left", [&] { bar->Reserve("left", MonitorA.x() + 60); }, 60, 0, PanelTop},
            {"the old kind of strut", [&] { bar->ReserveWholeTop(25); }, 0, 25, PanelTop},
            {"hidden", [&] { bar->Show(false); }, 0, 0, PanelTop},
            {"shown again", [&] { bar->Show(true); }, 0, 25, PanelTop},
            {"ended", [&] { bar.reset(); }, 0, 0, PanelTop},
            {"started again", [&] {
                 bar = std::make_unique<Bar>(framed);
                 bar->Reserve("top", 35);
                 bar->Show(true);
             }, 0, 35, PanelTop},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.Name);
            step.Apply();
            const rt::PixelRect area = rt::DesktopHost().WorkArea();
            EXPECT_TRUE(WorkAreaBecomes(step.Left, step.Top, step.Bottom))
                << "the work area stays at " << area.left << "," << area.top << " to " << area.bottom;
        }
        bar.reset();
        ASSERT_TRUE(WorkAreaBecomes(0, 0, PanelTop));
    }
}

// A window manager speaking i3's protocol on a socket of the test's own: it answers each
// request for the outputs and the workspaces with the text given, and tells of one change to
// each program that subscribes.
class WorkspaceServer {
public:
    WorkspaceServer(std::string outputs, std::string workspaces)
        : outputs_(std::move(outputs)), workspaces_(std::move(workspaces))
    {
        char folder[] = "/tmp/workspaces-XXXXXX";
        folder_ = mkdtemp(folder);
        path_ = folder_ + "/ipc.sock";
        listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 8);
        serving_ = std::thread([this] { Serve(); });
    }
    ~WorkspaceServer()
    {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        serving_.join();
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
    const std::string& Path() const { return path_; }

private:
    void Serve()
    {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            char header[14];
            while (recv(client, header, sizeof header, MSG_WAITALL) == sizeof header) {
                uint32_t size = 0, type = 0;
                std::memcpy(&size, header + 6, 4);
                std::memcpy(&type, header + 10, 4);
                std::string payload(size, '\0');
                if (size && recv(client, payload.data(), size, MSG_WAITALL) != static_cast<ssize_t>(size))
                    break;
                Reply(client, type, type == 1 ? workspaces_ : type == 3 ? outputs_ : R"({"success":true})");
            }
            close(client);
        }
    }
    static void Reply(int client, uint32_t type, const std::string& text)
    {
        std::string message = "i3-ipc";
        const uint32_t header[] = {static_cast<uint32_t>(text.size()), type};
        message.append(reinterpret_cast<const char*>(header), sizeof header);
        message += text;
        send(client, message.data(), message.size(), MSG_NOSIGNAL);
    }
    std::string outputs_, workspaces_, folder_, path_;
    int listener_ = -1;
    std::thread serving_;
};

// Where the window manager keeps no work area and speaks i3's protocol, as sway does for its
// XWayland, the work area is also what the visible workspace of the monitor's output leaves:
// the output found by its name, else by its place, as the layout's units scale to the
// monitor's pixels; struts still count. An output or workspace the monitor does not show
// changes nothing.
TEST_F(QtHostOnXServer, WorkAreaIsWhatTheWorkspaceLeaves)
{
    const NoWorkAreaKept noWorkArea;
    constexpr int PanelTop = 600 - PanelHeight;
    const std::string other = R"({"name":"OTHER","active":true,"rect":{"x":0,"y":0,"width":1024,"height":768}})";
    const auto workspace = [](const char* output, bool visible, int x, int y, int w, int h) {
        return std::string(R"({"output":")") + output + R"(","visible":)" + (visible ? "true" : "false") +
               R"(,"rect":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) + R"(,"width":)" +
               std::to_string(w) + R"(,"height":)" + std::to_string(h) + "}}";
    };
    struct Case {
        const char* Name;
        std::string Outputs, Workspaces;
        int Top, Bottom;
    };
    const Case cases[] = {
        {"found by its place, a bar at its top",
         "[" + other + R"(,{"name":"HEADLESS-1","active":true,"rect":{"x":1024,"y":0,"width":800,"height":600}}])",
         "[" + workspace("OTHER", true, 0, 0, 1024, 700) + "," + workspace("HEADLESS-1", true, 1024, 30, 800, 570) + "]",
         30, PanelTop},
        {"found by its name, in units scaled by two, a bar at its bottom",
         "[" + other + R"(,{"name":"A","active":true,"rect":{"x":2000,"y":500,"width":400,"height":300}}])",
         "[" + workspace("A", false, 2000, 500, 400, 100) + "," + workspace("A", true, 2000, 500, 400, 250) + "]",
         0, 500},
        {"the only output, whatever its name and place",
         R"([{"name":"XWAYLAND0","active":true,"rect":{"x":0,"y":0,"width":800,"height":600}}])",
         "[" + workspace("XWAYLAND0", true, 0, 20, 800, 560) + "]", 20, PanelTop},
        {"no output the monitor shows", "[" + other + "," + other + "]",
         "[" + workspace("OTHER", true, 0, 100, 1024, 100) + "]", 0, PanelTop},
        {"no workspace shown there",
         R"([{"name":"A","active":true,"rect":{"x":0,"y":0,"width":800,"height":600}}])",
         "[" + workspace("A", false, 0, 100, 800, 100) + "]", 0, PanelTop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WorkspaceServer server(c.Outputs, c.Workspaces);
        setenv("SWAYSOCK", server.Path().c_str(), 1);
        // Any window shown may change the work area: the host looks again.
        Bar nudge(false);
        nudge.Show(true);
        const rt::PixelRect area = rt::DesktopHost().WorkArea();
        EXPECT_TRUE(WorkAreaBecomes(0, c.Top, c.Bottom))
            << "the work area stays at " << area.top << " to " << area.bottom;
        unsetenv("SWAYSOCK");
        nudge.Show(false);
        ASSERT_TRUE(WorkAreaBecomes(0, 0, PanelTop));
    }
}

// The host keeps from the toolkit the XInput event telling that a device's classes changed,
// which the toolkit cannot take for a pointer it has not set up, and leaves it every other one.
TEST_F(QtHostOnXServer, DeviceClassesChangedKeptFromTheToolkit)
{
    xcb_connection_t* c = rt::X11Connection();
    static constexpr char name[] = "XInputExtension";
    xcb_query_extension_reply_t* input =
        xcb_query_extension_reply(c, xcb_query_extension(c, sizeof name - 1, name), nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->present);
    const uint8_t opcode = input->major_opcode;
    free(input);
    const auto filtered = [opcode](uint16_t eventType, uint8_t reason) {
        uint8_t event[32] = {XCB_GE_GENERIC, opcode};
        std::memcpy(&event[8], &eventType, sizeof eventType);
        event[20] = reason;
        qintptr result = 0;
        return QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", event, &result);
    };
    constexpr uint16_t DeviceChanged = 1, Hierarchy = 11;
    constexpr uint8_t SlaveSwitch = 1, DeviceChange = 2;
    EXPECT_TRUE(filtered(DeviceChanged, DeviceChange));
    EXPECT_FALSE(filtered(DeviceChanged, SlaveSwitch));
    EXPECT_FALSE(filtered(Hierarchy, 0));
}

} // namespace

// The tests run in a child process, against one Xvfb that this process starts and ends: the
// toolkit would end the tests' process as the display went away under it. The program ends the
// way the runtime's End ends it: the toolkit's windows are not torn down one by one after main.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SWAYSOCK");
    unsetenv("I3SOCK");
    xserver::Xvfb server(ScreenWidth, ScreenHeight);
    if (!server.Running()) {
        std::fprintf(stderr, "qt_host_test: Xvfb did not start\n");
        return 1;
    }
    std::fflush(stdout);
    const pid_t tests = fork();
    if (tests == 0) {
        ::testing::AddGlobalTestEnvironment(new Desktop);
        const int result = RUN_ALL_TESTS();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(result);
    }
    int status = 0;
    if (tests < 0 || waitpid(tests, &status, 0) != tests)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
