// Test control of the runtime: the offscreen program, its clock, and answers for its boxes.
#include "internal.h"

#include <QApplication>
#include <QCoreApplication>

#include <cstdlib>
#include <limits>

using namespace rt;

// Resets the one shared Runtime, so a second session in the same process starts from the same
// state as the first. The QApplication is the exception: it is made once and kept, since Qt allows
// only one per process.
TestSession::TestSession(SessionOptions options)
{
    Runtime& r = R();
    if (!r.app) {
        // QApplication keeps referring to argc and argv for its whole life, so they are static and
        // outlive this constructor.
        static int argc = 1;
        static char name[] = "picoran-test";
        static char* argv[] = {name, nullptr};
        // The final 0 leaves a platform already chosen in the environment in force.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        r.app = new QApplication(argc, argv);
        r.app->setQuitOnLastWindowClosed(false);
        InstallFonts();
    }
    r.testMode = true;
    r.session = this;
    r.options = std::move(options);
    // Reads from r.options, because the parameter has just been moved from.
    r.title = r.options.Title;
    r.exePath = r.options.ExePath.empty() ? QCoreApplication::applicationFilePath().toStdString()
                                          : r.options.ExePath;
    r.clock = 0;
    r.dpr = 1;
    r.failSetWindowRgn = false;
    r.pixelsTouched = 0;
    r.presses.clear();
    r.inTick = false;
    r.modalDepth = 0;
}

TestSession::~TestSession()
{
    Runtime& r = R();
    // A copy, so a change to r.forms during teardown cannot upset the loop.
    const std::vector<Form*> forms = r.forms;
    for (Form* form : forms) {
        DestroyNative(*form);
        form->Controls.Clear();
        FormAccess::Loaded(*form) = false;
        FormAccess::Visible(*form) = false;
    }
    r.forms.clear();
    r.stacking.clear();
    // Timers are disabled but stay listed, so one that outlives the session does not tick in the
    // next.
    for (TimerData* t : r.timers)
        t->enabled = false;
    r.presses.clear();
    r.where.clear();
    r.retired.clear();
    // Destroys the objects waiting on deleteLater now; processEvents alone may leave them pending.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    r.objects.clear();
    r.windowOutlines.clear();
    r.session = nullptr;
}

// Jumps the clock from one due time to the next. From 0 with ticks due at 100, 200 and 300,
// RunFor(250) stops at 100 and 200, then ends at 250.
void TestSession::RunFor(double milliseconds)
{
    Runtime& r = R();
    const double target = r.clock + milliseconds;
    FlushLayouts();
    for (;;) {
        r.DeliverPresses();
        QCoreApplication::processEvents();
        double next = std::numeric_limits<double>::infinity();
        for (TimerData* t : r.timers)
            if (t->enabled && t->interval > 0)
                next = std::min(next, t->due);
        // A tick due exactly at the target still fires. With no running timer, next is infinite
        // and the loop ends here.
        if (next > target)
            break;
        // An overdue timer fires at the current time; the clock is not turned back.
        if (r.clock < next)
            r.clock = next;
        r.FireDueTimers();
    }
    // Handlers may already have moved the clock past the target, which then stands.
    if (r.clock < target)
        r.clock = target;
    r.DeliverPresses();
    QCoreApplication::processEvents();
    r.FreeRetired();
}

double TestSession::Now() const { return R().clock; }

bool TestSession::Press(Form& form, int button, int x, int y)
{
    // While a menu or a box is open the window system gives presses to it, not to the game.
    if (R().modalDepth > 0 || !HitTest(form, x, y))
        return false;
    // Only queued here, with a pointer to the form; RunFor delivers it.
    R().presses.push_back({&form, button, x, y});
    return true;
}

int TestSession::LiveRegions() const
{
    int count = 0;
    for (const auto& [handle, object] : R().objects)
        count += std::holds_alternative<Region>(object);
    return count;
}

int TestSession::LiveBrushes() const
{
    int count = 0;
    for (const auto& [handle, object] : R().objects)
        count += std::holds_alternative<Brush>(object);
    return count;
}

std::set<std::pair<int, int>> TestSession::RegionPixels(HRGN region)
{
    std::set<std::pair<int, int>> pixels;
    // QRect's right and bottom are inclusive, hence <=: a 2 by 1 rectangle at (2, 3) gives (2, 3)
    // and (3, 3). An unknown handle gives an empty set.
    if (Region* r = FindRegion(region))
        for (const QRect& rect : r->pixels)
            for (int y = rect.top(); y <= rect.bottom(); ++y)
                for (int x = rect.left(); x <= rect.right(); ++x)
                    pixels.insert({x, y});
    return pixels;
}

std::set<std::pair<int, int>> TestSession::OutlinePixels(Form& form)
{
    return RegionPixels(form.native()->outline);
}

bool TestSession::HasOutline(Form& form) { return FindRegion(form.native()->outline) != nullptr; }

RECT TestSession::RegionBox(HRGN region)
{
    RECT box{0, 0, 0, 0};
    GetRgnBox(region, &box);
    return box;
}

Color TestSession::BackBufferPixel(Surface& surface, int x, int y)
{
    Buffer* buffer = FindBuffer(surface.hdc);
    if (!buffer)
        return -1;
    return FromQColor(buffer->PixelAt(x, y, BackgroundOf(surface)));
}

Color TestSession::ShownPixel(Form& form, int x, int y)
{
    if (!HitTest(form, x, y))
        return -1;
    return BackBufferPixel(form, x, y);
}

RECT TestSession::NativeGeometry(Form& form)
{
    FlushLayouts();
    const QWidget* widget = form.native()->widget.get();
    const QRect g = widget ? widget->geometry() : form.native()->geometry;
    // RECT edges are exclusive: left 10 and width 100 give 110, where QRect::right() would say
    // 109.
    return RECT{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
}

bool TestSession::IsTopMost(Form& form) { return form.native()->topMost; }

std::vector<std::string> TestSession::Stacking()
{
    std::vector<std::string> names;
    for (Form* form : R().stacking)
        names.push_back(form->Name);
    return names;
}

long long TestSession::TakePixelsTouched()
{
    const long long touched = R().pixelsTouched;
    // Reading resets the count, so each call covers only the work since the last.
    R().pixelsTouched = 0;
    return touched;
}

void TestSession::FailSetWindowRgn(bool fail) { R().failSetWindowRgn = fail; }
