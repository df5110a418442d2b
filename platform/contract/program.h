// Screen and program facts, the one-game claim and the start of the program.
#pragma once

#include "numbers.h"
#include "pictures.h"

#include <functional>
#include <string>

// Twips to whole pixels, the one rule of the whole program: both operands made whole (half to
// even), the quotient truncated toward zero. Pictures, outlines and windows all land on the
// pixels it gives, so they always agree.
Long TwipsToPixelsX(double twips);
Long TwipsToPixelsY(double twips);

struct ScreenFacts {
    Single Width() const;                 // width of the primary screen, twips
    Single Height() const;
    Single TwipsPerPixelX() const;        // 1440 / logical dots per inch
    Single TwipsPerPixelY() const;
};
extern const ScreenFacts Screen;

struct AppFacts {
    std::string Path() const;             // folder of the executable, no trailing separator
    std::string EXEName() const;          // file name of the executable without extension
    std::string Title() const;            // the program's title
};
extern const AppFacts App;

// Names the program after its executable, as the system records it, before any host has
// started: what is answered before the toolkit (the command line) reads App as the game does.
void NameProgram();

// One game at a time: makes this process the one that runs the game of the key (the real path
// of its settings file) for as long as it runs. False when another process of this user runs
// that game already: it has been asked to come to the front, a line on stderr says so, and
// this one should end.
bool ClaimGame(const std::string& key);

// Starts the runtime on the real display and runs the program until End. Prints one line and
// returns 1 when there is no display to run on.
int RunProgram(int argc, char** argv, const std::string& title, const Picture* icon,
               const std::function<void()>& loadStartupForm);
// Before RunProgram: under Wayland the program goes through XWayland even where the compositor
// would take the game's own surfaces. Nothing changes where there is one way only.
void UseX11Only();
