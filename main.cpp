// Picoran: the program starts on the board window and runs until its menu ends it.
#include "CommandLine.h"
#include "frmDAI.h"
#include "frm_Version.h"
#include "mod_RGN_Profile.h"

#include <cstdio>

int main(int argc, char** argv)
{
    GameChoices choices;
    if (const std::optional<int> status = AnswerCommandLine(argc, argv, &choices))
        return *status;
    if (choices.x11)
        UseX11Only();
    if (ProfilePath().empty()) {
        std::fputs("picoran: the system does not say where this copy lies (a folder deeper than it can "
                   "name?), so the game has no place for its best score and does not start\n", stderr);
        return 1;
    }
    // None of the arguments is the toolkit's: its own options would change the game.
    char* programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    // A second game of the same settings file would lie over the first one and write its best
    // score over the other's. The claim comes before the toolkit takes its share of the
    // descriptors, so that a low limit (ulimit -n 8) cannot leave it none.
    if (!ClaimGame(ProfilePath()))
        return 0;
    return RunProgram(1, programOnly, "ピコラン", &BallIcon(), [] { frmDAI.Get(); });
}
