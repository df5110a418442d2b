// Picoran: the program starts on the board window and runs until its menu ends it.
#include "CommandLine.h"
#include "frmDAI.h"
#include "frm_Version.h"

int main(int argc, char** argv)
{
    if (const std::optional<int> status = AnswerCommandLine(argc, argv))
        return *status;
    // None of the arguments is the toolkit's: its own options would change the game.
    char* programOnly[] = {argc > 0 ? argv[0] : nullptr, nullptr};
    return RunProgram(1, programOnly, "ピコラン", &BallIcon(), [] { frmDAI.Get(); });
}
