// The spring window: no events of its own; the board sizes, places and draws it.
#include "frmSpring.h"

FormRef<frmSpringForm> frmSpring;

frmSpringForm::frmSpringForm() : Form("frmSpring")
{
    Caption = "Form1";
}
