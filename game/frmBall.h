// The ball window: the ball in play, shaped to one part; the one game window kept out of the top-most band.
#pragma once

#include "platform.h"

class frmBallForm : public Form {
public:
    frmBallForm();
};

extern FormRef<frmBallForm> frmBall;
