// The form runtime: numbers, the timer, back buffers, regions, presses and the program's end.
#include "platform.h"
#include "stacking_cases.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

class Plain : public Form {
public:
    Plain() : Form("Plain") {}
    int presses = 0;
    int lastButton = 0;
    void Form_MouseDown(int Button, int, Single, Single) override
    {
        ++presses;
        lastButton = Button;
    }
};

using TenLongs = Table<Long, 0, 9>;

// A 3 × 2 picture: red, green, blue over white, white, black.
const char* const tinyXpm[] = {
    "3 2 5 1", "r c #FF0000", "g c #00FF00", "b c #0000FF", "w c #FFFFFF", "k c #000000",
    "rgb", "wwk",
};

// Loads the form and shows it as a plain square of 100 by 100 pixels at the screen's corner.
void ShowSquare(Form& form)
{
    form.Load();
    form.Width = 1500;
    form.Height = 1500;
    form.Visible = true;
}

} // namespace

// Whole numbers are made by rounding halves to the even neighbour, and out of range is an error.
TEST(Numbers, RoundingAndDivision)
{
    struct Case { double value; int32_t rounded; };
    for (const Case& c : {Case{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {12.5, 12},
                          {13.5, 14}, {7.4999, 7}, {2147483647.4, 2147483647}})
        EXPECT_EQ(CLng(c.value).Value(), c.rounded) << c.value;

    struct Division { double a, b; int32_t quotient; };
    for (const Division& d : {Division{1514, 15, 100}, {14, 15, 0}, {-16, 15, -1}, {-37, 15, -2},
                              {22, 7.5, 2}, {1199, 12, 99}, {100, 12.5, 8}, {7.5, 15, 0},
                              {22.5, 1, 22}, {-7, 2, -3}, {30, -15, -2}, {2147483647, 1, 2147483647},
                              {-2147483648.0, 1, -2147483647 - 1}, {-2147483647, -1, 2147483647}})
        EXPECT_EQ(IntDiv(d.a, d.b).Value(), d.quotient) << d.a << " \\ " << d.b;
}

// The number at the start of a text: blanks skipped, reading stops where a number cannot go on.
TEST(Numbers, ValReadsTheLeadingNumber)
{
    struct Case { const char* text; double value; };
    for (const Case& c : {Case{"120", 120}, {"", 0}, {"  12.5", 12.5}, {"7abc", 7}, {"abc", 0},
                          {"-3,1", -3}, {"1e3x", 1000}, {"1e", 1}, {"+.5", 0.5}, {"inf", 0},
                          {"0x10", 0}, {"4 2", 4}, {"007", 7}, {"  -42x", -42}, {"+17", 17},
                          {"123456789012345", 123456789012345.0},
                          {"12345678901234567890", 12345678901234567890.0}})
        EXPECT_EQ(Val(c.text), c.value) << '"' << c.text << '"';
    EXPECT_TRUE(std::isinf(Val("1e999")));
    EXPECT_EQ(Str(Long(30)), " 30");
    EXPECT_EQ(Str(Long(-5)), "-5");
    EXPECT_EQ(CStr(Long(30)), "30");
}

// 32-bit arithmetic never wraps: an overflow ends the program with the runtime's own report.
TEST(NumbersDeath, OverflowEndsWithTheRuntimesReport)
{
    EXPECT_EXIT(
        {
            TestSession session;
            Long big = 2147483647;
            Long sum = big + Long(1);
            (void)sum;
        },
        testing::ExitedWithCode(ErrOverflow), "Run-time error '6': Overflow");
    EXPECT_EXIT(
        {
            TestSession session;
            TenLongs table;
            table(10) = 1;
        },
        testing::ExitedWithCode(ErrSubscript), "Subscript out of range");
}

// A timer ticks once per interval, and a new Interval or Enabled starts a fresh interval.
TEST(TimerTest, TicksOncePerIntervalFromWhenItWasStarted)
{
    TestSession session;
    Timer timer;
    std::vector<double> ticks;
    timer.Tick = [&] { ticks.push_back(session.Now()); };
    session.RunFor(5);
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(46);
    EXPECT_EQ(ticks, (std::vector<double>{20, 35, 50}));
    timer.Enabled = false;
    session.RunFor(100);
    EXPECT_EQ(ticks.size(), 3u);
    timer.Enabled = true;                 // at 151: the next tick one whole interval later
    session.RunFor(30);
    EXPECT_EQ(ticks, (std::vector<double>{20, 35, 50, 166, 181}));
}

// No tick starts while a tick handler pumps events or sleeps, and ticks missed meanwhile do not
// pile up: one tick follows at once, then the old rhythm.
TEST(TimerTest, TicksNeverNestAndDoNotPileUp)
{
    TestSession session;
    Timer timer;
    int depth = 0, deepest = 0, count = 0;
    std::vector<double> ticks;
    timer.Tick = [&] {
        ++depth;
        deepest = std::max(deepest, depth);
        ticks.push_back(session.Now());
        if (++count == 1) {
            for (int i = 0; i < 10; ++i) {
                DoEvents();
                Sleep(20);
            }
        }
        --depth;
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(300);
    EXPECT_EQ(deepest, 1);
    ASSERT_GE(ticks.size(), 3u);
    EXPECT_EQ(ticks[0], 15);
    EXPECT_EQ(ticks[1], 215);             // the handler slept until 215: one tick, no backlog
    EXPECT_EQ(ticks[2], 230);
}

// Sleep holds the program: no press and no tick runs during it, and once events run the press
// comes and one tick, not the ticks that fell due meanwhile.
TEST(TimerTest, SleepHoldsEverythingUntilEventsRun)
{
    TestSession session;
    Plain form;
    ShowSquare(form);
    Timer timer;
    int ticks = 0;
    timer.Tick = [&] { ++ticks; };
    timer.Interval = 15;
    timer.Enabled = true;
    ASSERT_TRUE(session.Press(form, 1, 5, 5));
    Sleep(100);
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(form.presses, 0);
    DoEvents();
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(form.presses, 1);
}

// No tick comes while a tick's handler shows a message box, however long the box stays open
// and whatever events run meanwhile.
TEST(TimerTest, NoTickWhileATicksMessageBoxIsOpen)
{
    TestSession session;
    Timer timer;
    int ticks = 0, ticksSeenInBox = -1;
    timer.Tick = [&] {
        if (++ticks == 1)
            MsgBox("hold");
    };
    session.OnMessageBox = [&](const MessageBoxRecord&) {
        for (int i = 0; i < 10; ++i) {
            Sleep(100);
            DoEvents();
        }
        ticksSeenInBox = ticks;
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(20);
    EXPECT_EQ(ticksSeenInBox, 1);
}

// The test clock cannot run inside a tick, where no tick may come: such a call is refused
// with a message instead of never returning.
TEST(TimerTest, RunForInsideATickIsRefused)
{
    TestSession session;
    Timer timer;
    std::string refusal;
    timer.Tick = [&] {
        timer.Enabled = false;
        try {
            session.RunFor(100);
        } catch (const std::logic_error& error) {
            refusal = error.what();
        }
    };
    timer.Interval = 15;
    timer.Enabled = true;
    session.RunFor(20);
    EXPECT_NE(refusal.find("inside a tick"), std::string::npos) << refusal;
}

// A back buffer forgets on Cls and holds only what was drawn, clipped to the selected region.
TEST(SurfaceTest, PaintPictureClsAndClip)
{
    TestSession session;
    Plain form;
    form.Load();
    form.BackColor = RGB(0, 0, 0);
    const Picture picture(tinyXpm);
    form.PaintPicture(picture, 150, 30);  // 15 twips per pixel: pixel (10, 2)
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(255, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 12, 3), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 11, 3), RGB(255, 255, 255));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 9, 2), RGB(0, 0, 0));
    form.Cls();
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(0, 0, 0));

    const HRGN clip = CreateRectRgn(11, 2, 12, 3);
    SelectClipRgn(form.hdc, clip);
    DeleteObject(clip);                   // the buffer keeps its own copy
    form.PaintPicture(picture, 150, 30);
    SelectClipRgn(form.hdc, 0);
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 11, 2), RGB(0, 255, 0));
    EXPECT_EQ(session.LiveRegions(), 0);
}

// BitBlt copies a rectangle, and what the source never drew arrives as its background colour.
TEST(SurfaceTest, BitBltCopiesDrawnPixelsAndBackground)
{
    TestSession session;
    Plain form;
    form.Load();
    form.BackColor = RGB(1, 2, 3);
    auto* work = static_cast<PictureBox*>(form.Controls.Add("PictureBox", "Work"));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(form.Controls.Add("PictureBox", "Work"), nullptr);
    EXPECT_EQ(form.Controls("Work"), work);
    work->BackColor = RGB(0, 0, 0);
    work->PaintPicture(Picture(tinyXpm), 1500, 0);            // pixel (100, 0)
    ASSERT_TRUE(BitBlt(form.hdc, 99, 0, 5, 2, work->hdc, 99, 0, SRCCOPY));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 99, 0), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 100, 0), RGB(255, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 102, 1), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 104, 0), RGB(1, 2, 3));
}

// Regions: a record is accepted only when whole; a window owns its outline and frees the old.
TEST(RegionTest, RecordsOutlinesAndOwnership)
{
    TestSession session;
    struct { RGNDATAHEADER header; RECT rects[2]; } record{{32, 1, 2, 32, {0, 0, 4, 3}},
                                                           {{0, 0, 4, 1}, {1, 1, 3, 3}}};
    EXPECT_EQ(ExtCreateRegion(nullptr, 31, &record), 0);
    EXPECT_EQ(ExtCreateRegion(nullptr, 32 + 16, &record), 0);   // does not cover two rectangles
    record.header.iType = 2;
    EXPECT_EQ(ExtCreateRegion(nullptr, sizeof record, &record), 0);
    record.header.iType = 1;
    const HRGN first = ExtCreateRegion(nullptr, sizeof record, &record);
    ASSERT_NE(first, 0);
    EXPECT_EQ(TestSession::RegionPixels(first).size(), 8u);
    EXPECT_EQ(Long(static_cast<double>(Val(CStr(first)))), first);   // survives decimal text

    Plain form;
    ShowSquare(form);
    ASSERT_EQ(SetWindowRgn(form.hwnd, first, true), 1);
    EXPECT_FALSE(DeleteObject(first));    // the window's now
    const HRGN second = CreateRectRgn(5, 5, 6, 6);
    ASSERT_EQ(SetWindowRgn(form.hwnd, second, true), 1);
    EXPECT_EQ(session.LiveRegions(), 1);  // the first outline went with its replacement
    const HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(form.hwnd, copy), SIMPLEREGION);
    EXPECT_EQ(TestSession::RegionPixels(copy), (std::set<std::pair<int, int>>{{5, 5}}));
    DeleteObject(copy);
    EXPECT_EQ(SetWindowRgn(form.hwnd, 0, true), 1);
    EXPECT_EQ(session.LiveRegions(), 0);
    EXPECT_FALSE(TestSession::HasOutline(form));
}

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
