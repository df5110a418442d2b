// The hole row: no events of its own; the board sizes, places and draws it.
#include "frmHoll.h"

FormRef<frmHollForm> frmHoll;

frmHollForm::frmHollForm() : Form("frmHoll")
{
    Caption = "Form1";
}
