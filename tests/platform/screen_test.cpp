// Screen changes: heard by every form once no handler runs, and no tick while they are handled.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using core_support::ShowSquare;

namespace {

// A form that records the screen it is told of: width and work-area bottom, in pixels.
class Watching : public Form {
public:
    Watching() : Form("Watching") {}
    void Form_ScreenChange() override
    {
        seen.push_back({static_cast<int>(Screen.Width() / Screen.TwipsPerPixelX()),
                        GetSystemMetrics(SM_CYFULLSCREEN) + GetSystemMetrics(SM_CYCAPTION)});
        if (During)
            During();
    }
    std::vector<std::pair<int, int>> seen;
    std::function<void()> During;
};

} // namespace

// A new screen width or work-area bottom reaches every loaded form once, and the forms see the
// new screen; a change of neither (only the strip below the work area) reaches none.
TEST(ScreenChangeTest, ReachesTheFormsWhenWidthOrWorkAreaBottomChanges)
{
    TestSession session;
    Watching first, second, unloaded;
    first.Load();
    second.Load();
    session.ChangeScreen(800, 600, 570);
    session.ChangeScreen(800, 640, 570);
    session.ChangeScreen(800, 640, 600);
    using Seen = std::vector<std::pair<int, int>>;
    EXPECT_EQ(first.seen, (Seen{{800, 570}, {800, 600}}));
    EXPECT_EQ(second.seen, first.seen);
    EXPECT_TRUE(unloaded.seen.empty());
    EXPECT_FALSE(unloaded.Loaded());
}

// A change that comes while a handler runs waits until it has ended: through the events a tick
// lets run and its pauses, and while a box or a menu opened by a handler is open, it is not
// delivered; right after the handler, it is, and only the last screen counts.
TEST(ScreenChangeTest, WaitsUntilNoHandlerRuns)
{
    struct Case {
        const char* Name;
        std::function<void(TestSession&, Watching&, const std::function<void()>&)> Run;
    };
    const Case cases[] = {
        {"a tick that runs events and pauses",
         [](TestSession& session, Watching&, const std::function<void()>& inside) {
             Timer timer;
             timer.Tick = [&] {
                 timer.Enabled = false;
                 session.ChangeScreen(640, 480, 400);
                 session.ChangeScreen(800, 600, 570);
                 DoEvents();
                 Sleep(500);
                 DoEvents();
                 inside();
             };
             timer.Interval = 15;
             timer.Enabled = true;
             session.RunFor(20);
         }},
        {"a message box",
         [](TestSession& session, Watching&, const std::function<void()>& inside) {
             session.OnMessageBox = [&](const MessageBoxRecord&) {
                 session.ChangeScreen(800, 600, 570);
                 DoEvents();
                 inside();
             };
             MsgBox("hold");
         }},
        {"a menu opened by a press",
         [](TestSession& session, Watching& form, const std::function<void()>& inside) {
             Menu menu("pop", "pop");
             menu.Add("item", "Item");
             class Popping : public Form {
             public:
                 Popping(Menu& m) : Form("Popping"), menu_(m) {}
                 void Form_MouseDown(int, int, Single, Single) override { PopupMenu(menu_); }
                 Menu& menu_;
             } popping(menu);
             ShowSquare(popping);
             session.OnPopupMenu = [&](Menu&) {
                 session.ChangeScreen(800, 600, 570);
                 DoEvents();
                 inside();
                 return std::string();
             };
             ASSERT_TRUE(session.Press(popping, 1, 5, 5));
             session.RunFor(1);
             (void)form;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSession session;
        Watching form;
        form.Load();
        size_t seenInside = 99;
        c.Run(session, form, [&] { seenInside = form.seen.size(); });
        EXPECT_EQ(seenInside, 0u);
        EXPECT_EQ(form.seen, (std::vector<std::pair<int, int>>{{800, 570}}));
    }
}

// No tick comes while the forms handle a change, even where their handler lets events run and
// a tick is long overdue; it comes once they are done.
TEST(ScreenChangeTest, NoTickWhileItIsHandled)
{
    TestSession session;
    Watching form;
    form.Load();
    Timer timer;
    int ticks = 0, ticksInHandler = -1;
    timer.Tick = [&] { ++ticks; };
    timer.Interval = 15;
    timer.Enabled = true;
    form.During = [&] {
        Sleep(100);
        DoEvents();
        ticksInHandler = ticks;
    };
    session.ChangeScreen(800, 600, 570);
    EXPECT_EQ(ticksInHandler, 0);
    session.RunFor(1);
    EXPECT_EQ(ticks, 1);
}
