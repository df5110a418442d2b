// Native windows: what each covers, and how the test host stacks them.
#include "platform.h"
#include "core_support.h"
#include "stacking_cases.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <string>

using core_support::Plain;

// A canvas window as large as the screen costs its outline: the native window covers only the
// outline's bounding box.
TEST(NativeTest, WindowCoversOnlyItsOutline)
{
    TestSession session({.ScreenWidthPx = 3840, .ScreenHeightPx = 2160, .WorkAreaBottomPx = 2130});
    Plain form;
    form.Load();
    form.Width = Screen.Width();
    form.Height = 2130 * 15;
    form.Visible = true;
    SetWindowRgn(form.hwnd, CreateRectRgn(100, 2120, 197, 2127), true);
    const RECT native = TestSession::NativeGeometry(form);
    EXPECT_EQ(native.left, 100);
    EXPECT_EQ(native.top, 2120);
    EXPECT_EQ(native.right, 197);
    EXPECT_EQ(native.bottom, 2127);
}

// The test host stacks the game's windows by the band rule of every host: top-most windows
// above the others, a window shown or raised at the top of its own band.
TEST(StackingTest, FollowsTheBandRule)
{
    for (const stacking::Case& c : stacking::Cases()) {
        SCOPED_TRACE(c.Name);
        TestSession session;
        stacking::Windows windows;
        stacking::Run(c, windows.forms);
        std::string order;
        for (const std::string& name : TestSession::Stacking())
            order += name;
        EXPECT_EQ(order, c.Order);
    }
}
