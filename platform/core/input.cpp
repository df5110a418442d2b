// What the player does, as every host delivers it: presses, button clicks and close requests.
#include "runtime.h"

namespace rt {

void NativePress(Form& form, int button, int shift, int x, int y)
{
    // While a menu or a box is open it owns the mouse: a press on the game is not the game's.
    if (R().modalDepth > 0 || !HitTest(form, x, y))
        return;
    const Single X = x * Screen.TwipsPerPixelX();
    const Single Y = y * Screen.TwipsPerPixelY();
    Dispatch(form.Name + ".Form_MouseDown", [&] { form.Form_MouseDown(button, shift, X, Y); });
}

void ButtonClicked(CommandButton& button)
{
    if (button.Click)
        Dispatch(button.Parent().Name + "." + button.Name + "_Click", button.Click);
}

void CloseRequested(Form& form)
{
    if (form.Loaded())
        Unload(form);
}

void CloseAllForms()
{
    const std::vector<Form*> snapshot = R().forms;
    for (Form* form : snapshot)
        if (form->Loaded())
            Unload(*form);
}

} // namespace rt
