// The board window: the launcher, the game's only timer and mouse handling, and the whole
// game as a state machine over the board record.
#pragma once

#include "platform.h"

#include <cstdint>
#include <string>

class frmDAIForm : public Form {
public:
    frmDAIForm();

    // The board record: the only game state. Places and distances are twips.
    Long BestScore;                       // points, best of all games so far
    std::string GameState;                // the state word; "" until start-up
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
