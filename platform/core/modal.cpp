// What holds the program until the player answers: the pop-up menu, message boxes and modal
// forms. While one is open, presses on the game's windows go nowhere, on every host.
#include "runtime.h"

namespace {

// Counts a menu or box as open for as long as it lives.
class OpenModal {
public:
    OpenModal() { ++rt::R().modalDepth; }
    ~OpenModal()
    {
        --rt::R().modalDepth;
        rt::DeliverScreenChange();
    }
    OpenModal(const OpenModal&) = delete;
    OpenModal& operator=(const OpenModal&) = delete;
};

} // namespace

using namespace rt;

void Form::PopupMenu(Menu& menu)
{
    FlushLayouts();
    Menu* chosen = nullptr;
    {
        OpenModal open;
        chosen = H().PopupMenu(*this, menu);
    }
    if (chosen && chosen->Click && chosen->Enabled)
        Dispatch(Name + "." + chosen->Name + "_Click", chosen->Click);
}

void Form::Show(int modal)
{
    FlushLayouts();
    Load();
    if (!Loaded())
        return;
    Native& n = *native();
    n.modal = modal == 1;
    if (Style.Border == FormBorder::FixedDialog) {
        n.visible = true;
        H().ShowDialog(*this);
        n.created = true;
    } else {
        ShowNative(*this, true);
    }
    if (!n.modal)
        return;
    OpenModal open;
    H().RunModal(*this);
    n.modal = false;
}

int MsgBox(const std::string& prompt, int)
{
    FlushLayouts();
    OpenModal open;
    H().MessageBox(R().title, prompt, BoxKind::Message);
    return 1;
}
