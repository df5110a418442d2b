// The board window: the launcher, the game's only timer and mouse handling, and the whole
// game as a state machine over the board record.
#pragma once

#include "platform.h"

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

// What the board is doing: one state at a time, and each tick runs the state's handler.
enum class BoardState : uint8_t {
    None,                                 // before start-up
    Init,                                 // a new game is to be laid out
    Wait,                                 // a ball is ready for the player's press
    Pull0,                                // the plunger is drawn back, the ball not yet on it
    Pull,                                 // the ball is on the launcher; waiting for the shot
    Shot,                                 // the plunger is released
    Move,                                 // the ball rolls
    Fall,                                 // the ball drops into a hole
    Miss,                                 // the ball is lost
    Next,                                 // the ball is returned and the next one made ready
    Fin,                                  // the game is over; its score is shown
};

// The state's word, as the game has always named its states: "init", "wait", "pull0", "pull",
// "shot", "move", "fall", "miss", "next", "fin"; "" before start-up.
std::string_view StateWord(BoardState state);
std::ostream& operator<<(std::ostream& out, BoardState state);   // writes the word

class frmDAIForm : public Form {
public:
    frmDAIForm();

    // The board record: the only game state. Places and distances are twips.
    Long BestScore;                       // points, best of all games so far
    BoardState GameState = BoardState::None;   // None until start-up
    Long BoardX;                          // left edge of the launcher at rest and of the spare balls
    Long BoardY;                          // top edge of the launcher and of the spring window
    Long SpringX;                         // left edge of the spring window
    Long SpringRestWidth;                 // spring window's width with the plunger at rest
    Long Pull;                            // how far the plunger is drawn back
    Long Travel;                          // the ball's distance from its launch position
    Table<Long, 0, 9> HoleLeft;           // open capture span of each hole
    Table<Long, 0, 9> HoleRight;
    Table<int16_t, 0, 9> HoleLit;         // 1 once a ball of this game fell into the hole
    Long Speed;                           // twips per tick
    Long BallsLeft;                       // balls not yet returned, the one in play included
    Single FallenHole = 0;                // hole the ball is falling into
    Long RollDir;                         // -1 or +1: sideways direction of a falling ball
    std::string SaveFailureTold;          // the failed save last told to the player; "" since
                                          // a save succeeded

    Timer Timer1{this};                   // sleeps in "wait"; stops for good at unloading

    // Events
    void Form_Load() override;
    void Form_MouseDown(int Button, int Shift, Single X, Single Y) override;
    void Form_ScreenChange() override;
    void Timer1_Timer();

    // State handlers, one per state word, run by the tick dispatch.
    void DoInit();
    void DoPull0();
    void DoPull();
    void DoShot();
    void DoMove();
    void CheckHoles();
    void DoFall();
    void DoMiss();
    void DoNext();
    void DoFin();

private:
    void GrowPull();
    void RedrawLauncher();
    void StampLauncher();
    void StampHoles();
    bool BallTaken() const;

    // The end of a game: its score, and a better one kept as the best.
    Long GameScore() const;
    void SaveScoreOfLastBall();
    void SaveBestAhead(Long score);
    void KeepBestScore(Long score);
    void TellSaveFailure(const ProfileError& failure);

    // Where start-up lays the launcher on the screen as it is now.
    static Long BoardTopFromScreen();

    // The board's places, worked out from BoardX and BoardY where they are used.
    Long LaunchLeft() const;              // the ball's left edge on the launcher
    Long BallTop() const;                 // the ball's top edge while it rolls
    Long HoleX(Long hole) const;          // where hole 0 to 9 is stamped
    Long HoleTop() const;
    Long SpareX(Long place) const;        // where spare-ball place 0 to 11 is stamped
    Long SpareTop() const;
    void StampSpares(Long first, Long last);

    const Picture icon_;
};

extern FormRef<frmDAIForm> frmDAI;
