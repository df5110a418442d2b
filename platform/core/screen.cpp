// Screen and program facts, the twips-to-pixels rule, and the system metrics built on them.
#include "runtime.h"

#include <cmath>

using namespace rt;

const ScreenFacts Screen;
const AppFacts App;

Long TwipsToPixelsX(double twips) { return IntDiv(twips, H().TwipsPerPixelX()); }
Long TwipsToPixelsY(double twips) { return IntDiv(twips, H().TwipsPerPixelY()); }

namespace rt {

int DialogPixelsX(double twips) { return static_cast<int>(std::lround(twips / H().TwipsPerPixelX())); }
int DialogPixelsY(double twips) { return static_cast<int>(std::lround(twips / H().TwipsPerPixelY())); }

void NoteScreen()
{
    R().knownScreen = H().ScreenArea();
    R().knownWorkArea = H().WorkArea();
}

void ScreenChanged()
{
    R().screenChangePending = true;
    DeliverScreenChange();
}

void DeliverScreenChange()
{
    // A handler, a pause or a box in progress finishes on the screen it started on.
    Runtime& r = R();
    if (!r.screenChangePending || !r.where.empty() || r.modalDepth > 0 || !r.host)
        return;
    r.screenChangePending = false;
    const PixelRect screen = H().ScreenArea(), workArea = H().WorkArea();
    const bool changed = screen.Width() != r.knownScreen.Width() || workArea.bottom != r.knownWorkArea.bottom;
    r.knownScreen = screen;
    r.knownWorkArea = workArea;
    if (!changed)
        return;
    // The forms lay themselves out again in several steps that let events run; a tick between
    // them would find half of the game moved.
    const bool changing = r.screenChanging;
    r.screenChanging = true;
    const std::vector<Form*> forms = r.forms;
    for (Form* form : forms)
        if (form->Loaded())
            Dispatch(form->Name + ".Form_ScreenChange", [form] { form->Form_ScreenChange(); });
    r.screenChanging = changing;
    // A wake-up that came while the handlers ran brought no tick: the host is asked again.
    ScheduleWakeUp();
}

} // namespace rt

Single ScreenFacts::Width() const { return H().ScreenArea().Width() * TwipsPerPixelX(); }
Single ScreenFacts::Height() const { return H().ScreenArea().Height() * TwipsPerPixelY(); }
Single ScreenFacts::TwipsPerPixelX() const { return static_cast<Single>(H().TwipsPerPixelX()); }
Single ScreenFacts::TwipsPerPixelY() const { return static_cast<Single>(H().TwipsPerPixelY()); }

namespace {

// Where the executable's folder ends: both separators count, for the Windows build.
size_t FolderEnd(const std::string& path) { return path.find_last_of("/\\"); }

} // namespace

std::string AppFacts::Path() const
{
    const std::string& exe = R().exePath;
    const size_t end = FolderEnd(exe);
    if (end == std::string::npos)
        return ".";
    // A root folder keeps its separator ("/", "C:\").
    if (end == 0 || (end == 2 && exe[1] == ':'))
        return exe.substr(0, end + 1);
    return exe.substr(0, end);
}

std::string AppFacts::EXEName() const
{
    const std::string& exe = R().exePath;
    const size_t end = FolderEnd(exe);
    std::string name = end == std::string::npos ? exe : exe.substr(end + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name;
}

std::string AppFacts::Title() const { return R().title; }

int32_t GetSystemMetrics(int index)
{
    const int caption = H().CaptionHeight();
    switch (index) {
    case SM_CYCAPTION:
        return caption;
    case SM_CYFULLSCREEN:
        return H().WorkArea().bottom - caption;
    default:
        return 0;
    }
}

void Sleep(uint32_t milliseconds) { H().Sleep(milliseconds); }
