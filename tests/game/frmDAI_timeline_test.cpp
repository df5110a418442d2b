// What the player meets of the board over time: every tick that runs a handler, with the clock
// time it came at and the state word it found, between the presses, menus and boxes of a
// scripted session, and the tick that puts a new best score into the settings file. The
// expected timelines were recorded from a board whose timer ticked all through "wait"; ticks in
// "wait" run no handler and are left out.
#include "BoardRun.h"

#include "frmMenu.h"
#include "mod_RGN_UserFunction.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Once the state word is `When` (checked every millisecond), `AfterMs` later, a press of
// `Button` on the launcher; with `InsideTick` it is made inside the next tick's handler instead,
// and reaches the board where that handler lets events run.
struct Step {
    const char* When;
    int AfterMs;
    int Button;
    bool InsideTick = false;
};

// While a menu is open: the time that passes, whether the launcher is pressed meanwhile, and
// the item chosen ("" dismisses it). The version box, when chosen, stays open as long again.
struct MenuAnswer {
    int OpenMs = 0;
    bool PressWhileOpen = false;
    std::string Choose;
};

struct TimelineCase {
    const char* Name;
    std::vector<Step> Steps;
    int TailMs;                            // run on after the last step
    MenuAnswer Menu;
    const char* Expected;
};

void PrintTo(const TimelineCase& c, std::ostream* os)
{
    *os << c.Name;
}

// The session's events in the order they happened: "T tick STATE", "T press B", "T menu",
// "T box TEXT", "T save SCORE" (the tick that began at T stored SCORE). Runs of ticks in one
// state at one interval are written once with their count.
class Timeline {
public:
    void Tick(double at, BoardState board)
    {
        if (board == BoardState::Wait)
            return;
        const std::string state(StateWord(board));
        if (!lines_.empty() && runState_ == state && runCount_ > 0 &&
            (runCount_ == 1 || at - runLast_ == runStep_) && lastWasTick_) {
            runStep_ = at - runLast_;
            runLast_ = at;
            ++runCount_;
            lines_.back() = TickLine();
            return;
        }
        runState_ = state;
        runFirst_ = runLast_ = at;
        runCount_ = 1;
        runStep_ = 0;
        lines_.push_back(TickLine());
        lastWasTick_ = true;
    }
    void Event(double at, const std::string& what)
    {
        lines_.push_back(Number(at) + " " + what);
        lastWasTick_ = false;
    }
    std::string Text() const
    {
        std::string text;
        for (const std::string& line : lines_)
            text += line + "\n";
        return text;
    }

private:
    static std::string Number(double value)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%g", value);
        return text;
    }
    std::string TickLine() const
    {
        std::string line = Number(runFirst_) + " tick " + runState_;
        if (runCount_ > 1)
            line += " x" + std::to_string(runCount_) + " every " + Number(runStep_);
        return line;
    }

    std::vector<std::string> lines_;
    std::string runState_;
    double runFirst_ = 0, runLast_ = 0, runStep_ = 0;
    int runCount_ = 0;
    bool lastWasTick_ = false;
};

// Makes the steps' presses as the board reaches their states; `pressed` hears of each press
// just before it is made.
void PlaySteps(BoardRun& run, const std::vector<Step>& steps,
               const std::function<void(const Step&)>& pressed = nullptr)
{
    TestSession& session = run.Session();
    for (const Step& step : steps) {
        for (int guard = 0; StateWord(run.Board().GameState) != step.When; ++guard) {
            ASSERT_LT(guard, 100000) << "never reached \"" << step.When << "\"";
            session.RunFor(1);
        }
        session.RunFor(step.AfterMs);
        auto press = [&run, pressed, step] {
            if (pressed)
                pressed(step);
            run.PressLauncher(step.Button);
        };
        if (step.InsideTick)
            run.AtNextTick = press;
        else
            press();
    }
}

class BoardTimeline : public ::testing::TestWithParam<TimelineCase> {};

// A scripted session gives the same ticks at the same times in the same states, the same
// presses, menus and boxes, as the board always gave: from start-up through single balls,
// presses in every kind of state, menus and the version box, to a whole game of twelve balls.
TEST_P(BoardTimeline, IsTheRecordedOne)
{
    const TimelineCase& c = GetParam();
    BoardRun run;
    frmDAIForm& board = run.Board();
    TestSession& session = run.Session();
    Timeline timeline;
    // The best score in the settings file, written down when it has changed.
    std::string stored = RGN_GetIni("INFORMATION", "HiScore");
    auto noteSave = [&](double at) {
        const std::string now = RGN_GetIni("INFORMATION", "HiScore");
        if (now != stored) {
            stored = now;
            timeline.Event(at, "save " + now);
        }
    };
    auto handler = board.Timer1.Tick;
    board.Timer1.Tick = [&, handler] {
        const double at = session.Now();
        timeline.Tick(at, board.GameState);
        handler();
        noteSave(at);
    };
    session.OnPopupMenu = [&](Menu&) {
        noteSave(session.Now());
        timeline.Event(session.Now(), "menu");
        if (c.Menu.PressWhileOpen) {
            timeline.Event(session.Now(), "press 1");
            run.PressLauncher(1);
        }
        // A menu opened inside a tick holds the clock: no tick can come there.
        if (c.Menu.OpenMs > 0)
            session.RunFor(c.Menu.OpenMs);
        return c.Menu.Choose;
    };
    session.OnModal = [&](Form& form) {
        timeline.Event(session.Now(), "box " + form.Name);
        session.RunFor(c.Menu.OpenMs);
    };
    session.OnMessageBox = [&](const MessageBoxRecord& box) {
        noteSave(session.Now());
        timeline.Event(session.Now(), "box " + box.Prompt);
    };

    PlaySteps(run, c.Steps, [&](const Step& step) {
        timeline.Event(session.Now(), "press " + std::to_string(step.Button));
    });
    session.RunFor(c.TailMs);

    EXPECT_EQ(timeline.Text(), c.Expected);
}

// The twelve balls of a game (at 15 twips per pixel): so many pull ticks in all before the
// shot, and the hole each ball falls into (-1: lost). A press inside the pause that follows
// every third ball changes nothing.
std::vector<Step> TwelveBalls()
{
    struct Ball {
        int PullTicks;
        int Hole;
    };
    const Ball balls[] = {{34, 0}, {38, 1}, {41, 2}, {44, 3}, {53, 6}, {13, -1},
                          {65, -1}, {36, 0}, {37, -1}, {40, -1}, {52, -1}, {55, -1}};
    std::vector<Step> steps;
    for (int b = 0; b < 12; ++b) {
        steps.push_back({"wait", 40 + 7 * b, 1});
        // "pull" begins with the thirteenth tick; the press just before a tick shoots after it.
        steps.push_back({"pull", 15 * (balls[b].PullTicks - 12) - 5, 1});
        if (b % 3 == 0)
            steps.push_back({balls[b].Hole >= 0 ? "fall" : "miss", 0, 1, true});
    }
    return steps;
}

struct WaitCase {
    const char* Name;
    std::vector<Step> Steps;               // the way into "wait"
    int TicksInWait;                       // ticks that come in "wait" after the last step
    MenuAnswer Menu;
};

void PrintTo(const WaitCase& c, std::ostream* os)
{
    *os << c.Name;
}

class BoardWaiting : public ::testing::TestWithParam<WaitCase> {};

// However the board came to wait, no tick comes while it waits and nothing is pressed: only
// the tick right after a press that leaves the state as it was, and the next left press's
// tick one interval after it, as always.
TEST_P(BoardWaiting, SleepsUntilAPress)
{
    const WaitCase& c = GetParam();
    BoardRun run;
    frmDAIForm& board = run.Board();
    TestSession& session = run.Session();
    session.OnPopupMenu = [&](Menu&) {
        session.RunFor(c.Menu.OpenMs);
        return c.Menu.Choose;
    };
    session.OnModal = [&](Form&) { session.RunFor(c.Menu.OpenMs); };
    PlaySteps(run, c.Steps);
    while (board.GameState != BoardState::Wait && !HasFatalFailure())
        run.RunTicks(1);
    const int ticks = run.Ticks();

    session.RunFor(60000);

    EXPECT_EQ(board.GameState, BoardState::Wait);
    EXPECT_EQ(run.Ticks() - ticks, c.TicksInWait);
    EXPECT_FALSE(board.Timer1.Enabled);
    ASSERT_TRUE(run.PressLauncher(1));
    const double pressed = session.Now();
    run.RunTicks(1);
    EXPECT_EQ(session.Now(), pressed + 15);
    EXPECT_EQ(board.GameState, BoardState::Pull0);
}

INSTANTIATE_TEST_SUITE_P(
    WaysIn, BoardWaiting,
    ::testing::Values(
        WaitCase{"FirstTick", {}, 0, {}},
        WaitCase{"BallReturned", {{"wait", 10, 1}, {"pull", 100, 1}}, 0, {}},
        WaitCase{"NewGame", TwelveBalls(), 0, {}},
        WaitCase{"RightPressDismissed", {{"wait", 10, 2}}, 1, {300, false, ""}},
        WaitCase{"BestScoreItem", {{"wait", 10, 2}}, 1, {0, false, "hiscr"}},
        WaitCase{"VersionBox", {{"wait", 10, 2}}, 1, {500, false, "mver"}},
        WaitCase{"MiddlePress", {{"wait", 10, 4}}, 1, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Sessions, BoardTimeline,
    ::testing::Values(
        TimelineCase{"StartUp",
                     {}, 2000, {},
                     "15 tick init\n"},
        TimelineCase{"OneBallAtTheCap",
                     {{"wait", 100, 1}, {"pull", 1500, 1}}, 6000, {},
                     "15 tick init\n"
                     "115 press 1\n"
                     "130 tick pull0 x13 every 15\n"
                     "325 tick pull x100 every 15\n"
                     "1810 press 1\n"
                     "1825 tick shot\n"
                     "1845 tick move x151 every 20\n"
                     "4865 tick miss\n"
                     "6865 tick next\n"},
        TimelineCase{"RightPressInWait",
                     {{"wait", 50, 2}, {"wait", 33, 1}, {"pull", 20, 1}}, 6000, {200, true, ""},
                     "15 tick init\n"
                     "65 press 2\n"
                     "65 menu\n"
                     "65 press 1\n"
                     "265 press 1\n"
                     "280 tick pull0 x13 every 15\n"
                     "475 tick pull\n"
                     "480 press 1\n"
                     "495 tick shot\n"
                     "515 tick move x34 every 20\n"
                     "1195 tick miss\n"
                     "3195 tick next\n"},
        TimelineCase{"MiddlePressInWait",
                     {{"wait", 70, 4}, {"wait", 9, 1}, {"pull", 300, 1}}, 6000, {},
                     "15 tick init\n"
                     "85 press 4\n"
                     "94 press 1\n"
                     "109 tick pull0 x13 every 15\n"
                     "304 tick pull x20 every 15\n"
                     "589 press 1\n"
                     "604 tick shot\n"
                     "624 tick move x78 every 20\n"
                     "2184 tick miss\n"
                     "4184 tick next\n"},
        TimelineCase{"MenuDuringThePull",
                     {{"wait", 10, 1}, {"pull", 100, 2}, {"pull", 100, 1}}, 6000, {300, true, ""},
                     "15 tick init\n"
                     "25 press 1\n"
                     "40 tick pull0 x13 every 15\n"
                     "235 tick pull x6 every 15\n"
                     "320 press 2\n"
                     "320 menu\n"
                     "320 press 1\n"
                     "620 press 1\n"
                     "635 tick shot\n"
                     "655 tick move x45 every 20\n"
                     "1555 tick miss\n"
                     "3555 tick next\n"},
        TimelineCase{"VersionBoxInWait",
                     {{"wait", 25, 2}, {"wait", 5, 1}, {"pull", 60, 1}}, 6000, {150, true, "mver"},
                     "15 tick init\n"
                     "40 press 2\n"
                     "40 menu\n"
                     "40 press 1\n"
                     "190 box frm_Version\n"
                     "340 press 1\n"
                     "355 tick pull0 x13 every 15\n"
                     "550 tick pull x4 every 15\n"
                     "595 press 1\n"
                     "610 tick shot\n"
                     "630 tick move x41 every 20\n"
                     "1450 tick miss\n"
                     "3450 tick next\n"},
        TimelineCase{"PressesInsideTicks",
                     {{"wait", 20, 1}, {"pull0", 0, 1, true}, {"pull", 400, 1}, {"move", 0, 1, true},
                      {"wait", 30, 1}, {"pull", 0, 2, true}, {"pull", 45, 1}},
                     3000, {0, true, ""},
                     "15 tick init\n"
                     "35 press 1\n"
                     "50 tick pull0\n"
                     "50 press 1\n"
                     "65 tick pull0 x12 every 15\n"
                     "245 tick pull x26 every 15\n"
                     "630 press 1\n"
                     "645 tick shot\n"
                     "665 tick move\n"
                     "665 press 1\n"
                     "685 tick move x62 every 20\n"
                     "1925 tick fall\n"
                     "4085 tick next\n"
                     "4115 press 1\n"
                     "4130 tick pull0 x13 every 15\n"
                     "4325 tick pull\n"
                     "4325 press 2\n"
                     "4325 menu\n"
                     "4325 press 1\n"
                     "4340 tick pull x2 every 15\n"
                     "4355 press 1\n"
                     "4370 tick shot\n"
                     "4390 tick move x38 every 20\n"
                     "5150 tick miss\n"
                     "7150 tick next\n"},
        TimelineCase{"PressesInsideTicksAtTheCap",
                     {{"wait", 20, 1}, {"pull", 1000, 2, true}, {"pull", 200, 1, true}},
                     6000, {0, true, ""},
                     "15 tick init\n"
                     "35 press 1\n"
                     "50 tick pull0 x13 every 15\n"
                     "245 tick pull x67 every 15\n"
                     "1235 press 2\n"
                     "1235 menu\n"
                     "1235 press 1\n"
                     "1250 tick pull x14 every 15\n"
                     "1445 press 1\n"
                     "1460 tick shot\n"
                     "1480 tick move x151 every 20\n"
                     "4500 tick miss\n"
                     "6500 tick next\n"},
        TimelineCase{"TwelveBalls",
                     TwelveBalls(), 6000, {},
                     "15 tick init\n"
                     "55 press 1\n"
                     "70 tick pull0 x13 every 15\n"
                     "265 tick pull x21 every 15\n"
                     "575 press 1\n"
                     "590 tick shot\n"
                     "610 tick move x63 every 20\n"
                     "1870 tick fall\n"
                     "1870 press 1\n"
                     "4030 tick next\n"
                     "4077 press 1\n"
                     "4092 tick pull0 x13 every 15\n"
                     "4287 tick pull x25 every 15\n"
                     "4657 press 1\n"
                     "4672 tick shot\n"
                     "4692 tick move x68 every 20\n"
                     "6052 tick fall\n"
                     "8212 tick next\n"
                     "8266 press 1\n"
                     "8281 tick pull0 x13 every 15\n"
                     "8476 tick pull x28 every 15\n"
                     "8891 press 1\n"
                     "8906 tick shot\n"
                     "8926 tick move x80 every 20\n"
                     "10526 tick fall\n"
                     "12686 tick next\n"
                     "12747 press 1\n"
                     "12762 tick pull0 x13 every 15\n"
                     "12957 tick pull x31 every 15\n"
                     "13417 press 1\n"
                     "13432 tick shot\n"
                     "13452 tick move x90 every 20\n"
                     "15252 tick fall\n"
                     "15252 press 1\n"
                     "17412 tick next\n"
                     "17480 press 1\n"
                     "17495 tick pull0 x13 every 15\n"
                     "17690 tick pull x40 every 15\n"
                     "18285 press 1\n"
                     "18300 tick shot\n"
                     "18320 tick move x103 every 20\n"
                     "20380 tick fall\n"
                     "22540 tick next\n"
                     "22615 press 1\n"
                     "22630 tick pull0 x13 every 15\n"
                     "22820 press 1\n"
                     "22835 tick shot\n"
                     "22855 tick move x31 every 20\n"
                     "23475 tick miss\n"
                     "25475 tick next\n"
                     "25557 press 1\n"
                     "25572 tick pull0 x13 every 15\n"
                     "25767 tick pull x52 every 15\n"
                     "26542 press 1\n"
                     "26557 tick shot\n"
                     "26577 tick move x151 every 20\n"
                     "29597 tick miss\n"
                     "29597 press 1\n"
                     "31597 tick next\n"
                     "31686 press 1\n"
                     "31701 tick pull0 x13 every 15\n"
                     "31896 tick pull x23 every 15\n"
                     "32236 press 1\n"
                     "32251 tick shot\n"
                     "32271 tick move x55 every 20\n"
                     "33371 tick fall\n"
                     "35531 tick next\n"
                     "35627 press 1\n"
                     "35642 tick pull0 x13 every 15\n"
                     "35837 tick pull x24 every 15\n"
                     "36192 press 1\n"
                     "36207 tick shot\n"
                     "36227 tick move x87 every 20\n"
                     "37967 tick miss\n"
                     "39967 tick next\n"
                     "40070 press 1\n"
                     "40085 tick pull0 x13 every 15\n"
                     "40280 tick pull x27 every 15\n"
                     "40680 press 1\n"
                     "40695 tick shot\n"
                     "40715 tick move x94 every 20\n"
                     "42595 tick miss\n"
                     "42595 press 1\n"
                     "44595 tick next\n"
                     "44705 press 1\n"
                     "44720 tick pull0 x13 every 15\n"
                     "44915 tick pull x39 every 15\n"
                     "45495 press 1\n"
                     "45510 tick shot\n"
                     "45530 tick move x122 every 20\n"
                     "47970 tick miss\n"
                     "49970 tick next\n"
                     "50087 press 1\n"
                     "50102 tick pull0 x13 every 15\n"
                     "50297 tick pull x42 every 15\n"
                     "50922 press 1\n"
                     "50937 tick shot\n"
                     "50957 tick move x129 every 20\n"
                     "53537 tick miss\n"
                     "53537 save 40\n"
                     "55537 tick next\n"
                     "55552 tick fin\n"
                     "55552 box あなたのスコアは 40pt.です。\n"
                     "55567 tick init\n"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
