// The board: start-up, the tick dispatch, press handling and the state handlers of a game.
#include "frmDAI.h"

#include "frmBall.h"
#include "frmDball.h"
#include "frmHoll.h"
#include "frmMenu.h"
#include "frmSpring.h"
#include "mod_RGN_UserFunction.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <ostream>

#include "frmDAI_icon.xpm"

FormRef<frmDAIForm> frmDAI;

namespace {

constexpr int LeftButton = 1;
constexpr int RightButton = 2;
constexpr int BallsPerGame = 12;

// The best score as stored: the number at the start of the text, halves to even. The file can
// be edited by hand, and Val gives huge or infinite values for long digit runs, so a value
// beyond the 32-bit range is held at the nearest end of it instead of stopping the program.
Long BestScoreFromText(const std::string& text)
{
    constexpr double lowest = std::numeric_limits<int32_t>::min();
    constexpr double highest = std::numeric_limits<int32_t>::max();
    return CLng(std::clamp(RoundHalfEven(Val(text)), lowest, highest));
}

std::string BestScoreCaption(Long bestScore)
{
    return Str(bestScore) + " pt";
}

Single Twips(Long value)
{
    return static_cast<Single>(value);
}

// The best score the settings file holds now: another copy of the game, or a hand edit, may
// have changed it since start-up.
Long StoredBestScore()
{
    return BestScoreFromText(RGN_GetIni("INFORMATION", "HiScore"));
}

} // namespace

std::string_view StateWord(BoardState state)
{
    switch (state) {
    case BoardState::None: return "";
    case BoardState::Init: return "init";
    case BoardState::Wait: return "wait";
    case BoardState::Pull0: return "pull0";
    case BoardState::Pull: return "pull";
    case BoardState::Shot: return "shot";
    case BoardState::Move: return "move";
    case BoardState::Fall: return "fall";
    case BoardState::Miss: return "miss";
    case BoardState::Next: return "next";
    case BoardState::Fin: return "fin";
    }
    return "";
}

std::ostream& operator<<(std::ostream& out, BoardState state)
{
    return out << StateWord(state);
}

frmDAIForm::frmDAIForm() : Form("frmDAI"), icon_(frmDAI_icon)
{
    Caption = "";
    Style.Icon = &icon_;
    Timer1.Tick = [this] { Timer1_Timer(); };
}

void frmDAIForm::Form_Load()
{
    BestScore = StoredBestScore();
    frmMenu->hiscr.Caption = BestScoreCaption(BestScore);

    BoardY = BoardTopFromScreen();
    BoardX = RGN_PixToTwipX(100);

    RGN_BeginCanvas(*this, 1);
    RGN_AddPart(1, *this, BoardX, BoardY);
    RGN_AddPart(2, *this, BoardX, BoardY);
    RGN_Commit(*this);
    RGN_TopMost(*this);

    RGN_SetShape(5, frmSpring, true);
    SpringX = RGN_PixToTwipX(34) + BoardX;
    SpringRestWidth = CLng(double(frmSpring->Width) - double(RGN_PixToTwipX(34))
                           - double(RGN_PixToTwipX(4)));
    frmSpring->Width = Twips(SpringRestWidth);
    frmSpring->Move(Twips(SpringX), Twips(BoardY));
    RGN_TopMost(frmSpring);

    // The ball is moved while hidden so that the first pull finds it at the launch position.
    RGN_SetShape(0, frmBall, true);
    frmBall->Visible = false;
    frmBall->Move(Twips(LaunchLeft()), Twips(BallTop()));

    // Both rows stay hidden until the first new game stamps and shows them.
    RGN_BeginCanvas(frmHoll, 1);
    RGN_BeginCanvas(frmDball, 1);

    GameState = BoardState::Init;
    Timer1.Interval = 15;
    Timer1.Enabled = true;
}

Long frmDAIForm::BoardTopFromScreen()
{
    return RGN_ScreenBottom() - RGN_PixToTwipY(8) + RGN_PixToTwipY(1);
}

// The screen or its work area changed: the pieces move to where start-up would lay them now,
// each as it stands in the game, and the rows keep what they show and what they hold ready.
void frmDAIForm::Form_ScreenChange()
{
    const Long shift = BoardTopFromScreen() - BoardY;
    BoardY = BoardY + shift;

    RGN_BeginCanvas(*this, 1);
    StampLauncher();
    frmSpring->Top = Twips(BoardY);
    // The ball keeps its place along the board and how far it has sunk into a hole.
    frmBall->Top = Twips(CLng(double(frmBall->Top)) + shift);

    RGN_BeginCanvas(frmHoll, 1);
    StampHoles();

    // The row shows the balls left packed against the launcher until the pull takes the last
    // of them, and the row one ball short after; before that pull, the row one ball short
    // waits in the batch for it.
    RGN_BeginCanvas(frmDball, 1);
    const Long first = Long(BallsPerGame) - BallsLeft;
    const bool taken = BallTaken();
    if (BallsLeft >= (taken ? 2 : 1)) {
        StampSpares(first, taken ? 10 : 11);
        RGN_Commit(frmDball);
        if (!taken)
            StampSpares(first, 10);
    }
}

// From the pull that takes the ball off the row until the next ball is made ready.
bool frmDAIForm::BallTaken() const
{
    switch (GameState) {
    case BoardState::Pull:
    case BoardState::Shot:
    case BoardState::Move:
    case BoardState::Fall:
    case BoardState::Miss:
    case BoardState::Next:
        return true;
    default:
        return false;
    }
}

void frmDAIForm::Timer1_Timer()
{
    // A press handled inside a handler may change the state; it counts from the next tick.
    switch (GameState) {
    case BoardState::Init: DoInit(); break;
    case BoardState::Pull0: DoPull0(); break;
    case BoardState::Pull: DoPull(); break;
    case BoardState::Shot: DoShot(); break;
    case BoardState::Move: DoMove(); break;
    case BoardState::Fall: DoFall(); break;
    case BoardState::Miss: DoMiss(); break;
    case BoardState::Next: DoNext(); break;
    case BoardState::Fin: DoFin(); break;
    case BoardState::None:
    case BoardState::Wait: break;
    }
    // "wait" runs no handler and only a press leaves it, and the press handler starts the
    // timer again: until then the board sleeps instead of waking every 15 ms for nothing.
    if (GameState == BoardState::Wait)
        Timer1.Enabled = false;
}

void frmDAIForm::Form_MouseDown(int Button, int /*Shift*/, Single /*X*/, Single /*Y*/)
{
    Timer1.Enabled = false;
    // Clicking may have lifted another window over ours; the spring must lie above the board.
    RGN_TopMost(*this);
    RGN_TopMost(frmSpring);
    if (Button == LeftButton) {
        if (GameState == BoardState::Wait)
            GameState = BoardState::Pull0;
        else if (GameState == BoardState::Pull)
            GameState = BoardState::Shot;
    }
    if (Button == RightButton)
        PopupMenu(frmMenu->mpop);
    Timer1.Enabled = true;
}

void frmDAIForm::DoInit()
{
    for (Long i = 0; i <= 9; i += 1) {
        RGN_AddPart(3, frmHoll, HoleX(i), HoleTop());
        HoleLeft(i) = HoleX(i) + RGN_PixToTwipX(1);
        HoleRight(i) = RGN_PixToTwipX(10) + HoleLeft(i);
        HoleLit(i) = 0;
    }
    RGN_Commit(frmHoll);
    RGN_TopMost(frmHoll);

    BallsLeft = BallsPerGame;
    StampSpares(0, 11);
    RGN_Commit(frmDball);
    // Stamped now, shown by the pull that takes the first ball: the row one ball short.
    StampSpares(0, 10);
    RGN_TopMost(frmDball);

    GameState = BoardState::Wait;
}

Long frmDAIForm::LaunchLeft() const { return RGN_PixToTwipX(96) + BoardX; }
Long frmDAIForm::BallTop() const { return BoardY - RGN_PixToTwipY(2); }
Long frmDAIForm::HoleX(Long hole) const { return RGN_PixToTwipX(400) + hole * RGN_PixToTwipX(50); }
Long frmDAIForm::HoleTop() const { return BoardY - RGN_PixToTwipY(18); }
Long frmDAIForm::SpareX(Long place) const { return BoardX + place * RGN_PixToTwipX(8); }
Long frmDAIForm::SpareTop() const { return BoardY - RGN_PixToTwipY(10); }

// Stamps spare balls at the places first to last on the row's pending batch.
void frmDAIForm::StampSpares(Long first, Long last)
{
    for (Long j = first; j <= last; j += 1)
        RGN_AddPart(0, frmDball, SpareX(j), SpareTop());
}

// Half a pixel per tick, the fraction dropped at once so that it never adds up.
void frmDAIForm::GrowPull()
{
    Pull = CLng(Int(double(RGN_PixToTwipX(1)) / 2 + double(Pull)));
}

// The spring and the ball follow the pull to the twip; the plunger only by whole pixels.
void frmDAIForm::RedrawLauncher()
{
    frmSpring->Width = Twips(SpringRestWidth - Pull);
    frmBall->Move(Twips(LaunchLeft() - Pull), Twips(BallTop()));
    StampLauncher();
}

void frmDAIForm::StampLauncher()
{
    const Long snappedPull = RGN_PixToTwipX(RGN_TwipToPixX(Pull));
    RGN_AddPart(1, *this, BoardX - snappedPull, BoardY);
    RGN_AddPart(2, *this, BoardX, BoardY);
    RGN_Commit(*this);
}

// Every hole at once, each lamp as its hole's record says.
void frmDAIForm::StampHoles()
{
    for (Long i = 0; i <= 9; i += 1)
        RGN_AddPart(3 + HoleLit(i), frmHoll, HoleX(i), HoleTop());
    RGN_Commit(frmHoll);
}

void frmDAIForm::DoPull0()
{
    GrowPull();
    RedrawLauncher();
    if (Pull > RGN_PixToTwipX(6)) {
        // The last ball has no prepared picture of the row to show: the row simply goes.
        if (BallsLeft < 2)
            frmDball->Visible = false;
        else
            RGN_Commit(frmDball);
        frmBall->Visible = true;
        GameState = BoardState::Pull;
    }
}

void frmDAIForm::DoPull()
{
    const Long cap = RGN_PixToTwipX(30);
    // Held at the cap, the launcher stands where the last tick drew it, at this very pull:
    // drawing it again would change no pixel, tick after tick, for as long as it is held.
    if (Pull == cap)
        return;
    GrowPull();
    // Reshaping restores the part's full width every tick; the redraw narrows it again.
    RGN_SetShape(Pull > RGN_PixToTwipX(15) ? 6 : 5, frmSpring, true);
    if (Pull > cap)
        Pull = cap;
    RedrawLauncher();
}

void frmDAIForm::DoShot()
{
    RGN_SetShape(5, frmSpring, true);
    frmSpring->Width = Twips(SpringRestWidth);
    frmBall->Move(Twips(LaunchLeft()), Twips(BallTop()));
    RGN_AddPart(1, *this, BoardX, BoardY);
    RGN_AddPart(2, *this, BoardX, BoardY);
    RGN_Commit(*this);
    Speed = CLng(double(Pull) / 3);
    Pull = 0;
    Timer1.Interval = 20;
    GameState = BoardState::Move;
}

void frmDAIForm::DoMove()
{
    Travel = Travel + Speed;
    Speed = Speed - 1;
    frmBall->Move(Twips(LaunchLeft() + Travel), Twips(BallTop()));
    // Only a slow ball can drop; a fast one passes over the holes.
    if (Speed < RGN_PixToTwipX(2))
        CheckHoles();
    const Single screenWidth = Screen.Width();
    const Single left = frmBall->Left;
    // A ball just captured may already lie past the edge; it is falling, not lost.
    if ((left > screenWidth && GameState != BoardState::Fall) || Speed < 0)
        GameState = BoardState::Miss;
}

void frmDAIForm::CheckHoles()
{
    // The window itself is asked where the ball is, not the board record.
    const Single width = frmBall->Width;
    const Single left = frmBall->Left;
    const double centre = double(left) + double(IntDiv(width, 2));
    for (Long i = 0; i <= 9; i += 1) {
        if (double(HoleLeft(i)) < centre && centre < double(HoleRight(i))) {
            FallenHole = Single(i);
            RollDir = double(HoleLeft(i) + RGN_PixToTwipX(5)) < centre ? -1 : 1;
            GameState = BoardState::Fall;
        }
    }
}

void frmDAIForm::DoFall()
{
    for (Long k = 1; k <= 8; k += 1) {
        Travel = Travel + RGN_PixToTwipX(1) * RollDir;
        frmBall->Move(Twips(LaunchLeft() + Travel), Twips(BallTop() + RGN_PixToTwipY(k)));
        RGN_Wait(20);
    }
    HoleLit(CLng(FallenHole)) = 1;
    // Every hole is stamped again so that the lamps of earlier balls stay lit.
    StampHoles();
    SaveScoreOfLastBall();
    RGN_Wait(2000);
    GameState = BoardState::Next;
}

void frmDAIForm::DoMiss()
{
    SaveScoreOfLastBall();
    RGN_Wait(2000);
    GameState = BoardState::Next;
}

void frmDAIForm::DoNext()
{
    frmBall->Visible = false;
    frmBall->Move(Twips(LaunchLeft()), Twips(BallTop()));
    const Long n = BallsLeft;
    if (n < 2) {
        frmDball->Visible = false;
    } else {
        // The n - 1 balls still to come move up to the row's last places, nearest the
        // launcher; the row one ball short is prepared for the pull that takes the next one.
        const Long first = Long(BallsPerGame + 1) - n;
        StampSpares(first, 11);
        RGN_Commit(frmDball);
        StampSpares(first, 10);
    }
    Travel = 0;
    BallsLeft = BallsLeft - 1;
    GameState = BallsLeft == 0 ? BoardState::Fin : BoardState::Wait;
    Timer1.Interval = 15;
}

// Ten points a hole of the longest unbroken run of lit holes, when that run is longer than
// two holes; nothing otherwise.
Long frmDAIForm::GameScore() const
{
    Long longestRun = 0;
    Long currentRun = 0;
    for (Long i = 0; i <= 9; i += 1) {
        if (HoleLit(i) == 1) {
            currentRun += 1;
            if (currentRun > longestRun)
                longestRun = currentRun;
        } else {
            currentRun = 0;
        }
    }
    return longestRun > 2 ? 10 * longestRun : Long(0);
}

// The game's last ball has dropped or rolled off: no lamp changes after it, so the score is
// known, and a new best score goes on the disk before the pause that follows.
void frmDAIForm::SaveScoreOfLastBall()
{
    if (BallsLeft == 1)
        SaveBestAhead(GameScore());
}

// A new best score is on the disk before the player is shown it: a session that ends meanwhile
// (a logout, a kill) leaves the pause or the box unfinished, and the score must not go with it.
// A better one stored meanwhile stays; the board and the menu change only after the box.
void frmDAIForm::SaveBestAhead(Long score)
{
    if (score <= BestScore || score <= StoredBestScore())
        return;
    RGN_PutIni("INFORMATION", "HiScore", CStr(score));
    if (LastProfileError().Reason.empty())
        SaveFailureTold.clear();
}

// The player has seen the score, and it beats the best one. Another copy of the game, or a hand
// edit, may have stored a better one meanwhile: it stays in the file and becomes the best score
// here too. A lesser one, or a save that failed, gets ours (again).
void frmDAIForm::KeepBestScore(Long score)
{
    const Long stored = StoredBestScore();
    BestScore = std::max(score, stored);
    frmMenu->hiscr.Caption = BestScoreCaption(BestScore);
    if (score <= stored)
        return;
    RGN_PutIni("INFORMATION", "HiScore", CStr(score));
    const ProfileError failure = LastProfileError();
    if (failure.Reason.empty())
        SaveFailureTold.clear();
    else
        TellSaveFailure(failure);
}

// Said once in a box, since a game started from the desktop's menu has no terminal; every later
// failure of the same kind goes to stderr only.
void frmDAIForm::TellSaveFailure(const ProfileError& failure)
{
    const std::string line = "The best score could not be saved in " +
                             PathForMessage(failure.Path) + ": " + failure.Reason + ".";
    std::fprintf(stderr, "picoran: %s\n", line.c_str());
    if (line == SaveFailureTold)
        return;
    SaveFailureTold = line;
    MsgBox(line + "\n\nIt still counts until you quit, and the game tries again at your next best"
                  " score.",
           vbOKOnly);
}

void frmDAIForm::DoFin()
{
    const Long score = GameScore();
    SaveBestAhead(score);
    MsgBox("あなたのスコアは" + Str(score) + "pt.です。", vbOKOnly);
    // Only once the player has seen the score does it become the best one.
    if (score > BestScore)
        KeepBestScore(score);
    GameState = BoardState::Init;
}
