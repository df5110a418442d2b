// The desktop host's choice of window system at start-up, and where the Wayland host's
// anchored surfaces come to lie: plain functions, no display needed.
#include "qt/host.h"
#ifdef PICORAN_NATIVE_WAYLAND
#include "qt/layer_shell.h"
#endif

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using rt::WindowSystem;

struct ChoiceCase {
    const char* name;
    rt::SessionOffer offer;               // x11Display, waylandDisplay, layerShellBuilt, x11Asked
    bool offered;                         // the compositor offers layer-shell
    WindowSystem chosen;
    bool asked;                           // the compositor was asked
};

const std::vector<ChoiceCase> ChoiceCases = {
    {"NoDisplay", {false, false, true, false}, true, WindowSystem::None, false},
    {"X11Only", {true, false, true, false}, true, WindowSystem::X11, false},
    {"WaylandWithLayerShell", {true, true, true, false}, true, WindowSystem::LayerShell, true},
    {"WaylandWithLayerShellWithoutXWayland", {false, true, true, false}, true,
     WindowSystem::LayerShell, true},
    {"WaylandWithoutLayerShellGoesThroughXWayland", {true, true, true, false}, false,
     WindowSystem::X11, true},
    {"WaylandWithoutLayerShellOrXWayland", {false, true, true, false}, false,
     WindowSystem::None, true},
    {"PlayerAskedForX11", {true, true, true, true}, true, WindowSystem::X11, false},
    {"PlayerAskedForX11WithoutXWayland", {false, true, true, true}, true, WindowSystem::None,
     false},
    {"BuildWithoutTheHost", {true, true, false, false}, true, WindowSystem::X11, false},
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class WindowSystemChoice : public ::testing::TestWithParam<ChoiceCase> {};

// Each session gets its window system, and the compositor is asked only when its answer can
// change the choice (a round trip at every start costs time, and a compositor may be slow).
TEST_P(WindowSystemChoice, FollowsWhatTheSessionOffers)
{
    const ChoiceCase& c = GetParam();
    bool asked = false;
    const WindowSystem chosen = rt::ChooseWindowSystem(c.offer, [&] {
        asked = true;
        return c.offered;
    });
    EXPECT_EQ(static_cast<int>(chosen), static_cast<int>(c.chosen));
    EXPECT_EQ(asked, c.asked);
}

INSTANTIATE_TEST_SUITE_P(Sessions, WindowSystemChoice, ::testing::ValuesIn(ChoiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef PICORAN_NATIVE_WAYLAND
struct MarginCase {
    const char* name;
    rt::PixelRect geometry, workArea;
    int left, bottom;
};

const std::vector<MarginCase> MarginCases = {
    // The launcher on the work area's bottom edge of a 1024x768 screen.
    {"OnTheBottom", rt::PixelRect::Sized(100, 718, 96, 20), rt::PixelRect::Sized(0, 0, 1024, 768),
     100, 30},
    {"Flush", rt::PixelRect::Sized(0, 748, 30, 20), rt::PixelRect::Sized(0, 0, 1024, 768), 0, 0},
    // A work area that does not start at the screen's corner: measured from its own edges.
    {"WorkAreaRightOfAPanel", rt::PixelRect::Sized(140, 600, 10, 10),
     rt::PixelRect::Sized(40, 0, 984, 700), 100, 90},
    // A ball rolling in from off the left edge, or below the bottom, keeps its place.
    {"OffTheLeftEdge", rt::PixelRect::Sized(-12, 700, 16, 16), rt::PixelRect::Sized(0, 0, 800, 716),
     -12, 0},
    {"BelowTheBottom", rt::PixelRect::Sized(5, 710, 16, 16), rt::PixelRect::Sized(0, 0, 800, 716),
     5, -10},
};

void PrintTo(const MarginCase& c, std::ostream* os) { *os << c.name; }

class AnchoredPlace : public ::testing::TestWithParam<MarginCase> {};

// A surface hung from the bottom-left corner by its margins lies where the core placed it: its
// left edge that far right of the work area's, its bottom edge that far above the work area's.
TEST_P(AnchoredPlace, MarginsPutTheSurfaceWhereTheCorePlacedIt)
{
    const MarginCase& c = GetParam();
    const QMargins margins = rt::AnchorMargins(c.geometry, c.workArea);
    EXPECT_EQ(margins.left(), c.left);
    EXPECT_EQ(margins.bottom(), c.bottom);
    // Anchored on the left and the bottom only: the other two margins are not used.
    EXPECT_EQ(margins.top(), 0);
    EXPECT_EQ(margins.right(), 0);
}

INSTANTIATE_TEST_SUITE_P(Places, AnchoredPlace, ::testing::ValuesIn(MarginCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
