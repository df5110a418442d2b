// The band rule every host stacks the game's windows by, as a table both hosts' tests run:
// top-most windows above the others, a window shown or raised at the top of its own band.
#pragma once

#include "platform.h"

#include <string>
#include <vector>

namespace stacking {

enum class Op { ShowTopMost, Show, Raise, LeaveBand, Hide };

struct Step {
    Op op;
    int form;                             // 0, 1 or 2: the windows A, B and C
};

struct Case {
    const char* Name;
    std::vector<Step> Steps;
    std::string Order;                    // the shown windows, bottom first
};

inline const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"an ordinary window shown last stays below the top-most ones",
         {{Op::ShowTopMost, 0}, {Op::ShowTopMost, 1}, {Op::Show, 2}}, "CAB"},
        {"a raised window goes to the top of its own band",
         {{Op::ShowTopMost, 0}, {Op::ShowTopMost, 1}, {Op::Show, 2}, {Op::Raise, 0}}, "CBA"},
        {"a raised ordinary window stays below the band",
         {{Op::ShowTopMost, 0}, {Op::Show, 2}, {Op::ShowTopMost, 1}, {Op::Raise, 2}}, "CAB"},
        {"a window leaving the band goes to the top of the ordinary ones",
         {{Op::ShowTopMost, 0}, {Op::Show, 2}, {Op::ShowTopMost, 1}, {Op::LeaveBand, 1}}, "CBA"},
        {"a window hidden and shown again goes to the top of its band",
         {{Op::ShowTopMost, 0}, {Op::ShowTopMost, 1}, {Op::Show, 2}, {Op::Hide, 0},
          {Op::ShowTopMost, 0}},
         "CBA"},
    };
    return cases;
}

class Named : public Form {
public:
    explicit Named(const char* name) : Form(name) {}
};

// The steps' windows A, B and C: plain squares, loaded.
struct Windows {
    Named a{"A"}, b{"B"}, c{"C"};
    Form* forms[3] = {&a, &b, &c};
    Windows()
    {
        for (Form* form : forms) {
            form->Load();
            form->Width = 1500;
            form->Height = 1500;
        }
    }
};

// Carries the steps out through the runtime, as the shaping library asks for them.
inline void Run(const Case& c, Form* (&forms)[3])
{
    constexpr HWND NotTopMost = -2;
    for (const Step& step : c.Steps) {
        Form& form = *forms[step.form];
        switch (step.op) {
        case Op::ShowTopMost:
            SetWindowPos(form.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
            break;
        case Op::Show:
            form.Visible = true;
            break;
        case Op::Raise:
            SetWindowPos(form.hwnd, 0, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
            break;
        case Op::LeaveBand:
            SetWindowPos(form.hwnd, NotTopMost, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
            break;
        case Op::Hide:
            form.Visible = false;
            break;
        }
        DoEvents();
    }
}

} // namespace stacking
