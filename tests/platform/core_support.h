// What the tests of the runtime core share: a plain form that counts its presses, a tiny
// picture, and a form shown as a plain square.
#pragma once

#include "platform.h"

namespace core_support {

class Plain : public Form {
public:
    Plain() : Form("Plain") {}
    int presses = 0;
    int lastButton = 0;
    void Form_MouseDown(int Button, int, Single, Single) override
    {
        ++presses;
        lastButton = Button;
    }
};

// A 3 × 2 picture: red, green, blue over white, white, black.
inline const char* const tinyXpm[] = {
    "3 2 5 1", "r c #FF0000", "g c #00FF00", "b c #0000FF", "w c #FFFFFF", "k c #000000",
    "rgb", "wwk",
};

// Loads the form and shows it as a plain square of 100 by 100 pixels at the screen's corner.
inline void ShowSquare(Form& form)
{
    form.Load();
    form.Width = 1500;
    form.Height = 1500;
    form.Visible = true;
}

} // namespace core_support
