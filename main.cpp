// Picoran: the program starts on the board window and runs until its menu ends it.
#include "CommandLine.h"
#include "frmDAI.h"
#include "frm_Version.h"
#include "mod_RGN_Profile.h"

int main(int argc, char** argv)
{
    GameChoices choices;
    if (const std::optional<int> status = AnswerCommandLine(argc, argv, &choices))
        return *status;
    if (choices.x11)
        UseX11Only();
    // None of the arguments is the toolkit's: its own options would change the game.
    char* programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    return RunProgram(1, programOnly, "ピコラン", &BallIcon(), [] {
        // A second game of the same settings file would lie over the first one and write its
        // best score over the other's.
        if (!ClaimGame(ProfilePath()))
            End(0);
        frmDAI.Get();
    });
}
