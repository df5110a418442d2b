// A program run for the board's tests: a fresh runtime with a chosen screen and settings
// file, the board loaded as at program start, and ways to run ticks and look at the windows.
#pragma once

#include "frmDAI.h"
#include "testing.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct BoardSetup {
    Single TwipsPerPixel = 15;            // both axes
    int ScreenWidthPx = 1024;
    int WorkAreaBottomPx = 1040;          // 15600 twips at 15 twips per pixel
    std::optional<std::string> Ini;       // the settings file before start; none: no file
};

inline BoardSetup WithTwipsPerPixel(Single twipsPerPixel)
{
    BoardSetup setup;
    setup.TwipsPerPixel = twipsPerPixel;
    return setup;
}

inline BoardSetup WithScreenWidth(int pixels)
{
    BoardSetup setup;
    setup.ScreenWidthPx = pixels;
    return setup;
}

inline BoardSetup WithIni(std::optional<std::string> text)
{
    BoardSetup setup;
    setup.Ini = std::move(text);
    return setup;
}

class BoardRun {
public:
    explicit BoardRun(const BoardSetup& setup = {});
    ~BoardRun();

    // Runs the clock until at least this many more ticks of Timer1 have been delivered; a
    // handler that pauses past its interval gets the next tick at once after it.
    void RunTicks(int count);
    // Runs ticks until the state word is the given one; false when it never comes.
    bool RunUntilState(BoardState state, int maxTicks = 1000);
    // Runs the first tick, which lays out a game, and checks it is waiting for a press.
    void StartGame();
    // Stops the timer, for tests that call the handlers themselves.
    void StopTimer();
    // Runs once at the start of the next tick, inside the tick handler's call.
    std::function<void()> AtNextTick;

    // A press on the launcher's guide post, as the window system delivers it.
    bool PressLauncher(int button);

    // What the windows show, counted in pixels from the screen's left and top edges.
    int BoardXPx() const;
    int BoardYPx() const;
    std::vector<int> SparePlacesShown() const;   // places 0 to 11 whose ball is on the screen
    std::vector<int> LampsLit() const;           // holes whose lamp shows lit
    std::vector<int> LampsDark() const;          // holes whose lamp shows dark
    bool SpringCompressed() const;
    int PlungerLeftPx() const;                    // leftmost pixel of the plunger's handle

    std::filesystem::path IniPath() const;
    std::optional<std::string> IniText() const;   // the settings file's bytes; none: no file

    TestSession& Session() { return *session_; }
    frmDAIForm& Board() { return *board_; }
    int Ticks() const { return ticks_; }
    // The state as each tick's handler left it, one entry per tick.
    const std::vector<BoardState>& StatesAfterTicks() const { return statesAfter_; }

private:
    std::filesystem::path dir_;
    std::unique_ptr<TestSession> session_;
    frmDAIForm* board_ = nullptr;
    int ticks_ = 0;
    std::vector<BoardState> statesAfter_;
};
