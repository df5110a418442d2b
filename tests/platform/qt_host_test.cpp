// The desktop host on Qt's offscreen platform: presses travel the toolkit's road to the form,
// and, as on the offscreen test host, none reaches the game while a menu or a box is open.
#include "qt/host.h"
#include "stacking_cases.h"

#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

class Pressed : public Form {
public:
    Pressed() : Form("Pressed") {}
    void Form_MouseDown(int, int, Single, Single) override { ++presses; }
    int presses = 0;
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

class QtHostTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "qt_host_test";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(rt::StartDesktopHost(argc, argv, "ピコラン", nullptr));
    }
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
TEST_F(QtHostTest, PressReachesTheFormInsideItsOutline)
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
TEST_F(QtHostTest, PressRefusedWhileAMenuOrABoxIsOpen)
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

// The desktop host stacks the game's windows by the same band rule as the test host: top-most
// windows above the others, a window shown or raised at the top of its own band.
TEST_F(QtHostTest, StacksByTheBandRule)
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
        for (Form* shown : windows.forms)
            Unload(*shown);
    }
    form.Load();
}

} // namespace

// The program ends the way the runtime's End ends it: the toolkit's windows are not torn down
// one by one after main.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(result);
}
