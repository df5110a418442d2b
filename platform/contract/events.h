// The timer, the event pump, message boxes and the end of the program.
#pragma once

#include "numbers.h"
#include "property.h"

#include <functional>
#include <memory>
#include <string>

class Form;

struct TimerData;

// A timer: one Tick per Interval (ms) while Enabled. Enabling, or a new Interval, starts a
// fresh interval. Ticks never nest: none is delivered while a Tick handler runs (also while it
// pumps events, shows a menu or a box), and ticks due meanwhile do not pile up.
class Timer {
public:
    // A timer of a form stops for good when its form is unloaded.
    explicit Timer(Form* owner = nullptr);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    Property<Long> Interval;
    Property<bool> Enabled;
    std::function<void()> Tick;
    std::string Where = "Timer1_Timer";   // handler name for the runtime's error report

    Form* const Owner;

private:
    std::unique_ptr<TimerData> state_;
};

// Runs every pending event of the program (presses, repaints, menu commands), then returns.
// Timer ticks are among them only when no tick handler is running.
void DoEvents();

constexpr int vbOKOnly = 0;
// A modal message box with an OK button only and App.Title as caption.
int MsgBox(const std::string& prompt, int buttons = vbOKOnly);

// Stops the program at once from any depth: no further handler runs, every window goes,
// exit status 0 (or the given status).
[[noreturn]] void End(int status = 0);
