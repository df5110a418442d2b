// Picoran: the program starts on the board window and runs until its menu ends it.
#include "frmDAI.h"
#include "frm_Version.h"

int main(int argc, char** argv)
{
    return RunProgram(argc, argv, "ピコラン", &BallIcon(), [] { frmDAI.Get(); });
}
