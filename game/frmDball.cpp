// The spare-ball row: no events of its own; the board sizes, places and draws it.
#include "frmDball.h"

FormRef<frmDballForm> frmDball;

frmDballForm::frmDballForm() : Form("frmDball")
{
    Caption = "Form1";
}
