// The end of the program: at once, from any depth, with nothing after it run.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

using core_support::ShowSquare;

// End stops the program at once from inside a tick, with status 0 and nothing after it run.
TEST(EndDeath, EndsAtOnceFromInsideATick)
{
    EXPECT_EXIT(
        {
            TestSession session;
            Timer timer;
            timer.Tick = [] {
                End();
                std::fprintf(stderr, "resumed\n");
            };
            timer.Interval = 15;
            timer.Enabled = true;
            session.RunFor(100);
            std::fprintf(stderr, "returned\n");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
}

// End stops the program at once from inside a message box, a press and a query-unload: status
// 0, and nothing after the call runs.
TEST(EndDeath, EndsAtOnceFromInsideBoxesPressesAndUnloads)
{
    class Ending : public Form {
    public:
        Ending() : Form("Ending") {}
        void Form_MouseDown(int, int, Single, Single) override { End(); std::_Exit(3); }
        void Form_QueryUnload(int&, int) override { End(); std::_Exit(4); }
    };
    EXPECT_EXIT(
        {
            TestSession session;
            session.OnMessageBox = [](const MessageBoxRecord&) { End(); };
            MsgBox("bye");
            std::_Exit(3);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            TestSession session;
            Ending form;
            ShowSquare(form);
            session.Press(form, 1, 5, 5);
            session.RunFor(1);
            std::_Exit(5);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            TestSession session;
            Ending form;
            form.Load();
            Unload(form);
            std::_Exit(5);
        },
        testing::ExitedWithCode(0), "");
}
