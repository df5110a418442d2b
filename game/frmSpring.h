// The spring window: the coil between the guide post and the plunger's head, shaped to one part.
#pragma once

#include "platform.h"

class frmSpringForm : public Form {
public:
    frmSpringForm();
};

extern FormRef<frmSpringForm> frmSpring;
