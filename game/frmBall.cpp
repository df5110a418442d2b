// The ball window: no events of its own; the board sizes, places and draws it.
#include "frmBall.h"

FormRef<frmBallForm> frmBall;

frmBallForm::frmBallForm() : Form("frmBall")
{
    Caption = "Form1";
}
