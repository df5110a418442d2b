// Picoran: the program starts on the board window and runs until its menu ends it.
#include "frmDAI.h"

int main(int argc, char** argv)
{
    return RunPicoran(argc, argv);
}
