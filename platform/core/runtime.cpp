// The runtime's state, the stack of handlers being run, the event pump, the runtime's error
// report and the end of the program.
#include "runtime.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace rt {

void NoHost()
{
    std::fprintf(stderr, "picoran: the runtime was used before a host started it\n");
    std::abort();
}

void SetHost(Host* host)
{
    R().host = host;
    R().screenChangePending = false;
    if (host)
        NoteScreen();
}

void SetProgram(const std::string& title, const std::string& exePath)
{
    R().title = title;
    R().exePath = exePath;
}

int32_t NewHandle() { return R().nextHandle++; }

void Dispatch(const std::string& where, const std::function<void()>& handler)
{
    R().where.push_back(&where);
    handler();
    R().where.pop_back();
    if (R().where.empty()) {
        FlushLayouts();
        FreeRetired();
        DeliverScreenChange();
    }
}

void FreeRetired()
{
    if (R().where.empty())
        R().retired.clear();
}

void BeginRun()
{
    Runtime& r = R();
    r.pixelsTouched = 0;
    r.inTick = false;
    r.modalDepth = 0;
    r.where.clear();
}

void EndRun()
{
    Runtime& r = R();
    SettleAll();
    const std::vector<Form*> forms = r.forms;
    for (Form* form : forms) {
        DestroyNative(*form);
        form->Controls.Clear();
        form->native()->loaded = false;
        form->native()->visible = false;
    }
    r.forms.clear();
    for (TimerData* t : r.timers)
        t->enabled = false;
    r.where.clear();
    r.retired.clear();
    r.pendingLayouts.clear();
    r.objects.Clear();
    r.inTick = false;
    r.modalDepth = 0;
    r.windowsToMake = false;
}

long long TakePixelsTouched() { return std::exchange(R().pixelsTouched, 0); }

} // namespace rt

using namespace rt;

void DoEvents()
{
    FlushLayouts();
    H().PumpEvents();
}

void End(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    H().Exit(status);
    std::_Exit(status);                   // a host's Exit never returns; this keeps it so
}

void RaiseRuntimeError(int number, const std::string& what)
{
    const std::string where = R().where.empty() ? "the program" : *R().where.back();
    const std::string line =
        "Run-time error '" + std::to_string(number) + "': " + what + " in " + where + ".";
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // Nothing of the program runs once it has failed: no tick while the report is shown.
    for (TimerData* t : R().timers)
        t->enabled = false;
    if (R().host) {
        R().modalDepth++;
        H().MessageBox(R().title, line, BoxKind::Error);
        End(number);
    }
    std::_Exit(number);
}
