// Message boxes and the pop-up menu.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>


// A message box bears the program's title as its caption.
TEST(MsgBoxTest, BearsTheProgramsTitle)
{
    for (const char* title : {"ピコラン", "Another"}) {
        SessionOptions options;
        options.Title = title;
        TestSession session(options);
        MsgBox("hello", vbOKOnly);
        ASSERT_EQ(session.MessageBoxes.size(), 1u);
        EXPECT_EQ(session.MessageBoxes[0].Prompt, "hello");
        EXPECT_EQ(session.MessageBoxes[0].Caption, title);
    }
}

// A menu item the player chooses runs its Click handler only while it is enabled: a disabled
// one chosen does nothing, at the top of the menu or in a submenu, and the menu is gone as when
// it is dismissed.
TEST(PopupMenuTest, ADisabledItemChosenDoesNothing)
{
    struct Case {
        const char* Name;
        bool InSubmenu;
        bool Enabled;
        int Clicks;
    };
    const Case cases[] = {
        {"an enabled item", false, true, 1},
        {"a disabled item", false, false, 0},
        {"a disabled item of a submenu", true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSession session;
        core_support::Plain form;
        core_support::ShowSquare(form);
        Menu menu("mpop", "pop");
        Menu& holder = c.InSubmenu ? menu.Add("msub", "More") : menu;
        Menu& item = holder.Add("mitem", "Item");
        item.Enabled = c.Enabled;
        int clicks = 0;
        item.Click = [&] { ++clicks; };
        session.OnPopupMenu = [](Menu&) { return std::string("mitem"); };
        form.PopupMenu(menu);
        EXPECT_EQ(clicks, c.Clicks);
        EXPECT_EQ(session.PopupMenus, std::vector<std::string>{"mpop"});
        // Nothing of the menu is left holding the program: a press reaches the form again.
        ASSERT_TRUE(session.Press(form, 1, 5, 5));
        session.RunFor(1);
        EXPECT_EQ(form.presses, 1);
    }
}
