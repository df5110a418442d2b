// The desktop host's choice of window system at start-up, and where the Wayland host's
// anchored surfaces come to lie: plain functions, no display needed.
#include "qt/host.h"
#ifdef PICORAN_NATIVE_WAYLAND
#include "qt/layer_shell.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>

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

// Pieces by letter: B the board, S its spring over it, H the holes, D the spare balls, L the
// ball. The board and the spring overlap; the ball overlaps the board and the spring where it
// starts, and the holes where it rolls; the holes and the spare balls overlap nothing else.
struct StackCase {
    const char* name;
    std::string order, mapped;            // bottom first; in mapping order
    std::string overlapping;              // pairs that overlap, as "BS LB"
    std::string again, after;             // mapped again, in turn; the mapping order after
};

const std::vector<StackCase> StackCases = {
    // A press raises the board, then the spring: the order is as it was.
    {"PressRaisesBoardThenSpring", "HDBS", "BSHD", "BS LB", "", "BSHD"},
    // The ball, under the top-most band, is shown and mapped last: what it overlaps goes above.
    {"BallShownOverBoardAndSpring", "LBSHD", "BSHDL", "BS LB LS", "BS", "HDLBS"},
    {"BallRollsUnderTheHoles", "LBSHD", "HDLBS", "BS LH", "H", "DLBSH"},
    {"NothingOverlaps", "ABC", "CBA", "", "", "CBA"},
    // A surface the order puts under another lies above it: the upper one is mapped again.
    {"UpperOneMappedAgain", "AB", "BA", "AB", "B", "AB"},
    // Each surface mapped again goes on top, so those above it follow in turn.
    {"ChainFollows", "ABC", "CBA", "AB BC", "BC", "ABC"},
    // A surface not mapped yet is left alone.
    {"NotMappedYet", "AB", "A", "AB", "", "A"},
};

void PrintTo(const StackCase& c, std::ostream* os) { *os << c.name; }

class Stacking : public ::testing::TestWithParam<StackCase> {};

// The surfaces mapped again, and in which turn, leave every two overlapping surfaces in the
// order the game asks for, and map nothing again where the order shows nowhere.
TEST_P(Stacking, MapsAgainOnlyWhatOverlapsInTheWrongOrder)
{
    const StackCase& c = GetParam();
    std::vector<char> order(c.order.begin(), c.order.end()), mapped(c.mapped.begin(), c.mapped.end());
    const auto overlap = [&](char a, char b) {
        return c.overlapping.find(std::string{a, b}) != std::string::npos ||
               c.overlapping.find(std::string{b, a}) != std::string::npos;
    };
    const std::vector<char> again = rt::MapAgain(order, mapped, overlap);
    EXPECT_EQ(std::string(again.begin(), again.end()), c.again);
    EXPECT_EQ(std::string(mapped.begin(), mapped.end()), c.after);
    // Every overlapping pair ends in the order's order.
    for (size_t i = 0; i < order.size(); ++i) {
        for (size_t j = i + 1; j < order.size(); ++j) {
            const auto lower = std::find(mapped.begin(), mapped.end(), order[i]);
            const auto upper = std::find(mapped.begin(), mapped.end(), order[j]);
            if (lower != mapped.end() && upper != mapped.end() && overlap(order[i], order[j])) {
                EXPECT_LT(lower, upper) << order[i] << " under " << order[j];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Stacking, ::testing::ValuesIn(StackCases),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

} // namespace
