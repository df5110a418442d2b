// Presses: to the window on top, only inside the outline, only where events run, never while
// a menu or a box is open.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <functional>

using core_support::Plain;
using core_support::ShowSquare;

// A press while a menu, a message box or a modal form is open is the box's: the window under
// the pointer still gets it, but it never reaches the game. Once the box is closed, presses
// reach the game again.
TEST(PressTest, RefusedWhileAMenuOrABoxIsOpen)
{
    class Box : public Form {
    public:
        Box() : Form("Box")
        {
            Style.Border = FormBorder::FixedDialog;
            Style.CentreOnScreen = true;  // away from the form that is pressed
            Style.ScaleWidth = 1500;
            Style.ScaleHeight = 750;
        }
    };
    struct Case {
        const char* Name;
        std::function<void(TestSession&, Plain&, const std::function<void()>&)> Open;
    };
    const Case cases[] = {
        {"pop-up menu",
         [](TestSession& session, Plain& form, const std::function<void()>& whileOpen) {
             Menu menu("pop", "pop");
             menu.Add("item", "Item");
             session.OnPopupMenu = [&](Menu&) { whileOpen(); return std::string(); };
             form.PopupMenu(menu);
         }},
        {"message box",
         [](TestSession& session, Plain&, const std::function<void()>& whileOpen) {
             session.OnMessageBox = [&](const MessageBoxRecord&) { whileOpen(); };
             MsgBox("open");
         }},
        {"modal form",
         [](TestSession& session, Plain&, const std::function<void()>& whileOpen) {
             Box box;
             session.OnModal = [&](Form&) { whileOpen(); };
             box.Show(1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSession session;
        Plain form;
        ShowSquare(form);
        c.Open(session, form, [&] {
            EXPECT_TRUE(session.Press(form, 1, 5, 5));
            DoEvents();
            session.RunFor(100);
        });
        session.RunFor(100);
        EXPECT_EQ(form.presses, 0);
        ASSERT_TRUE(session.Press(form, 1, 5, 5));
        session.RunFor(1);
        EXPECT_EQ(form.presses, 1);
    }
}

// A press goes to the window shown under the pointer: where another window lies over the
// form, the form does not get it.
TEST(PressTest, GoesToTheWindowOnTop)
{
    TestSession session;
    Plain below, above;
    ShowSquare(below);
    ShowSquare(above);
    above.Move(750, 0);                   // covers the right half of the one below
    EXPECT_TRUE(session.Press(below, 1, 20, 5));
    EXPECT_FALSE(session.Press(below, 1, 60, 5));
    session.RunFor(1);
    EXPECT_EQ(below.presses, 1);
    EXPECT_EQ(above.presses, 1);
}

// A press reaches a form only inside its outline, and only where events run.
TEST(PressTest, OnlyInsideTheOutlineAndOnlyWhenEventsRun)
{
    TestSession session;
    Plain form;
    ShowSquare(form);
    SetWindowRgn(form.hwnd, CreateRectRgn(10, 10, 20, 20), true);
    EXPECT_FALSE(session.Press(form, 1, 5, 5));
    EXPECT_TRUE(session.Press(form, 2, 15, 15));
    EXPECT_EQ(form.presses, 0);
    DoEvents();
    EXPECT_EQ(form.presses, 1);
    EXPECT_EQ(form.lastButton, 2);
    form.Visible = false;
    EXPECT_FALSE(session.Press(form, 1, 15, 15));
}
