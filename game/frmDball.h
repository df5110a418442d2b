// The spare-ball row: a canvas holding the balls still to be played.
#pragma once

#include "platform.h"

class frmDballForm : public Form {
public:
    frmDballForm();
};

extern FormRef<frmDballForm> frmDball;
