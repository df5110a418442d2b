// The version box: the product's name, its version and the maker's notice, with an OK button.
#pragma once

#include "platform.h"

class frm_VersionForm : public Form {
public:
    frm_VersionForm();

protected:
    void Design() override;
};

extern FormRef<frm_VersionForm> frm_Version;

// The ball picture: the program's icon, the version box's icon and its Image1.
const Picture& BallIcon();
