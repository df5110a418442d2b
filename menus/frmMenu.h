// The hidden window that owns the game's pop-up menu and handles its commands.
#pragma once

#include "platform.h"

class frmMenuForm : public Form {
public:
    frmMenuForm();

    Menu mpop{"mpop", "mpop"};
    Menu& mhiscr;                         // "ハイスコア": the best-score submenu
    Menu& hiscr;                          // the best-score text, " 0 pt" at design time
    Menu& sep002;
    Menu& mver;                           // opens the version box
    Menu& sep001;
    Menu& mend;                           // ends the program

    void Form_QueryUnload(int& Cancel, int UnloadMode) override;
};

extern FormRef<frmMenuForm> frmMenu;
