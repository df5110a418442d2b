// The desktop host where it runs: on an X server of the test's own (one Xvfb for the whole
// run, two monitors and a panel's strut made by the test), with presses made through the X
// server as a player makes them, and through the toolkit's road to the form. As on the
// offscreen test host, no press reaches the game while a menu or a box is open.
#include "qt/host.h"
#include "stacking_cases.h"
#include "x_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The X screen: monitor B, 1024x768, on the left and the primary monitor A, 800x600, to its
// right, whose bottom a panel reserves. The core's screen is monitor A.
constexpr int ScreenWidth = 1824, ScreenHeight = 768;
const QRect MonitorA(1024, 0, 800, 600);
constexpr int PanelHeight = 30;

// The desktop the tests run on, made before the toolkit starts: the monitors, and a panel's
// window reserving the bottom of monitor A, held on a connection of its own for the whole run.
class Desktop : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(xserver::Run({"xrandr", "--setmonitor", "B", "1024/270x768/203+0+0", "screen"}), 0);
        ASSERT_EQ(xserver::Run({"xrandr", "--setmonitor", "*A", "800/211x600/158+1024+0", "none"}), 0);
        panel_ = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(panel_), 0);
        xserver::Strut strut;
        strut.bottom = ScreenHeight - (MonitorA.y() + MonitorA.height()) + PanelHeight;
        strut.bottomStartX = MonitorA.x();
        strut.bottomEndX = MonitorA.x() + MonitorA.width() - 1;
        xserver::ReservePanel(panel_, strut);
        static int argc = 1;
        static char name[] = "qt_host_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(rt::StartDesktopHost(argc, argv, "ピコラン", nullptr));
    }

private:
    xcb_connection_t* panel_ = nullptr;   // held until the process ends, with the panel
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
        EXPECT_EQ(ServerStacking(windows.forms), c.Order);
        for (Form* shown : windows.forms)
            Unload(*shown);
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
