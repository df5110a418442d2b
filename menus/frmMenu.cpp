// The hidden window that owns the pop-up menu, and the program's one way out.
#include "frmMenu.h"

#include "frm_Version.h"
#include "mod_RGN_UserFunction.h"

FormRef<frmMenuForm> frmMenu;

frmMenuForm::frmMenuForm()
    : Form("frmMenu"),
      mhiscr(mpop.Add("mhiscr", "ハイスコア")),
      hiscr(mhiscr.Add("hiscr", " 0 pt")),
      sep002(mpop.Add("sep002", "-")),
      mver(mpop.Add("mver", "バージョン情報")),
      sep001(mpop.Add("sep001", "-")),
      mend(mpop.Add("mend", "終了"))
{
    Caption = "Form1";
    mver.Click = [] { frm_Version->Show(1); };
    mend.Click = [this] { Unload(*this); };
}

// Whatever unloads this window, the menu's exit or the desktop closing the session, the game
// cannot go on without its menu, so everything else goes with it and the program ends here.
void frmMenuForm::Form_QueryUnload(int& /*Cancel*/, int /*UnloadMode*/)
{
    RGN_UnloadOthers(Name);
    End();
}
