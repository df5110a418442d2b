// What the shaping tests share: plain forms, pixel sets of parts, and the runtime's ends.
#pragma once

#include "frm_RGN_Picture.h"
#include "mod_RGN_Data.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>

// A form with nothing of its own.
class TestForm : public Form {
public:
    explicit TestForm(std::string name = "TestForm") : Form(std::move(name)) {}
};

using Pixels = std::set<std::pair<int, int>>;
using Colours = std::map<std::pair<int, int>, Color>;

constexpr Color Magenta = RGB(255, 0, 255);

// The picture's pixels that are not background, moved by (dx, dy) pixels.
inline Colours PartColours(int part, int dx = 0, int dy = 0)
{
    const Picture& picture = frm_RGN_Picture::pPicture(part);
    Colours colours;
    for (int y = 0; y < picture.PixelHeight(); ++y)
        for (int x = 0; x < picture.PixelWidth(); ++x)
            if (const Color c = picture.Pixel(x, y); c != Magenta)
                colours[{x + dx, y + dy}] = c;
    return colours;
}

inline Pixels PartPixels(int part, int dx = 0, int dy = 0)
{
    Pixels pixels;
    for (const auto& [at, colour] : PartColours(part, dx, dy))
        pixels.insert(at);
    return pixels;
}

inline void EnsureShapes()
{
    if (!ShapesLoaded) {
        LoadShapes();
        ShapesLoaded = true;
    }
}

inline SessionOptions Scale(Single twipsPerPixel)
{
    SessionOptions options;
    options.TwipsPerPixelX = twipsPerPixel;
    options.TwipsPerPixelY = twipsPerPixel;
    return options;
}

// Message boxes also go to stderr, where a test of the program's end can read them.
inline void EchoMessageBoxes(TestSession& session)
{
    session.OnMessageBox = [](const MessageBoxRecord& box) {
        std::fprintf(stderr, "message box: %s\n", box.Prompt.c_str());
        std::fflush(stderr);
    };
}

constexpr const char* RegionDataFailure = "It failed in reading of region data\\.";
constexpr const char* SurgeryFailure = "It failed in plastic surgery of a window\\.";
constexpr const char* SubscriptError = "Subscript out of range";
