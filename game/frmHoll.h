// The hole row: a canvas holding the ten holes and their lamps.
#pragma once

#include "platform.h"

class frmHollForm : public Form {
public:
    frmHollForm();
};

extern FormRef<frmHollForm> frmHoll;
