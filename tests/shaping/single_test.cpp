// Single-part windows: size, outline and picture of one part for a whole window.
#include "mod_RGN_Proc.h"
#include "mod_RGN_UserFunction.h"
#include "shaping_support.h"

namespace {

constexpr Color Background = RGB(10, 20, 30);

class SinglePartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EchoMessageBoxes(session);
        form.Load();
        form.Width = 3000;
        form.Height = 3000;
        form.BackColor = Background;
    }
    Pixels Outline() { return TestSession::OutlinePixels(form); }
    TestSession session{Scale(15)};
    TestForm form{"frmShaped"};
};

struct PartCase {
    int part;
    Single width, height;
};

const PartCase PartCases[] = {
    {0, 135, 135}, {1, 1470, 105}, {2, 1470, 105}, {3, 180, 390},
    {4, 180, 390}, {5, 1470, 105}, {6, 1470, 105},
};

// Shaping with the picture gives the window the part's size, outline and picture, in place.
TEST_F(SinglePartTest, TakesThePartsSizeOutlineAndPicture)
{
    form.Move(4500, 6000);
    for (const PartCase& c : PartCases) {
        RGN_SetShape(c.part, form, true);
        EXPECT_EQ(Single(form.Width), c.width) << "part " << c.part;
        EXPECT_EQ(Single(form.Height), c.height) << "part " << c.part;
        EXPECT_EQ(Single(form.Left), 4500);
        EXPECT_EQ(Single(form.Top), 6000);
        EXPECT_TRUE(form.AutoRedraw());
        EXPECT_EQ(Outline(), PartPixels(c.part)) << "part " << c.part;
        for (const auto& [at, colour] : PartColours(c.part))
            EXPECT_EQ(TestSession::BackBufferPixel(form, at.first, at.second), colour)
                << "part " << c.part << " at " << at.first << "," << at.second;
    }
}

// Without the picture the outline shows nothing but the cleared background.
TEST_F(SinglePartTest, WithoutPaintShowsTheBackground)
{
    RGN_SetShape(0, form, true);
    RGN_SetShape(5, form, false);
    EXPECT_EQ(Single(form.Width), 1470);
    EXPECT_EQ(Outline(), PartPixels(5));
    for (const auto& [x, y] : PartPixels(5))
        EXPECT_EQ(TestSession::BackBufferPixel(form, x, y), Background) << x << "," << y;
}

// The window sizes are fixed twips, whatever the display's scale; the outline stays the part's.
TEST(SinglePartScaleTest, SizesDoNotFollowTheScale)
{
    for (const Single scale : {12.0f, 7.5f}) {
        TestSession session(Scale(scale));
        TestForm form("frmBall");
        form.Load();
        RGN_SetShape(0, form, true);
        EXPECT_EQ(Single(form.Width), 135) << scale;
        EXPECT_EQ(Single(form.Height), 135) << scale;
        EXPECT_EQ(TestSession::OutlinePixels(form), PartPixels(0)) << scale;
    }
}

// Each flag bit runs its own step; the image is cleared whatever the flags.
TEST_F(SinglePartTest, FlagsChooseTheSteps)
{
    const struct {
        int flags;
        bool sized, outlined, painted;
    } cases[] = {
        {0, false, false, false}, {1, true, false, false}, {2, false, true, false},
        {4, false, false, true},  {3, true, true, false},  {7, true, true, true},
        {6, false, true, true},   {8, false, false, false},
    };
    for (const auto& c : cases) {
        TestForm window("frmFlags");
        window.Load();
        window.Width = 3000;
        window.Height = 3000;
        window.BackColor = Background;
        window.PaintPicture(frm_RGN_Picture::pPicture(6), 0, 0);

        ShapeWindow(0, window, c.flags, 0, 0, false);

        EXPECT_EQ(Single(window.Width) == 135, c.sized) << "flags " << c.flags;
        EXPECT_EQ(TestSession::HasOutline(window), c.outlined) << "flags " << c.flags;
        if (c.outlined) {
            EXPECT_EQ(TestSession::OutlinePixels(window), PartPixels(0)) << "flags " << c.flags;
        }
        EXPECT_EQ(TestSession::BackBufferPixel(window, 3, 1),
                  c.painted ? RGB(192, 192, 192) : Background)
            << "flags " << c.flags;
        EXPECT_EQ(TestSession::BackBufferPixel(window, 20, 3), Background)
            << "flags " << c.flags << ": the old image is cleared";
    }
}

// Kept outlines: none yet gives the part alone; an existing one is joined with the part.
TEST_F(SinglePartTest, KeepJoinsTheExistingOutline)
{
    const int live = session.LiveRegions();
    ShapeWindow(0, form, 2, 0, 0, true);
    EXPECT_EQ(Outline(), PartPixels(0)) << "not the union with the whole window";

    ShapeWindow(3, form, 2, 300, 150, true);
    Pixels joined = PartPixels(0);
    joined.merge(PartPixels(3, 20, 10));
    EXPECT_EQ(Outline(), joined);

    ShapeWindow(3, form, 2, 300, 150, false);
    EXPECT_EQ(Outline(), PartPixels(3, 20, 10));
    EXPECT_EQ(session.LiveRegions(), live + 1) << "only the window's outline is left";
}

// Painting at a place moves the picture and its clip together, in whole pixels.
TEST_F(SinglePartTest, PaintsAtTheGivenPlace)
{
    ShapeWindow(4, form, 4, 300, 150, false);
    for (const auto& [at, colour] : PartColours(4, 20, 10))
        EXPECT_EQ(TestSession::BackBufferPixel(form, at.first, at.second), colour)
            << at.first << "," << at.second;
    EXPECT_EQ(TestSession::BackBufferPixel(form, 20, 10), Background) << "magenta never lands";
}

// Part numbers outside the built-in parts leave the window's size alone.
TEST_F(SinglePartTest, OtherPartsKeepTheSize)
{
    for (const double part : {7.0, 8.0, -1.0, 10000.0, 2.5}) {
        SizeToPart(part, form);
        EXPECT_EQ(Single(form.Width), 3000) << "part " << part;
        EXPECT_EQ(Single(form.Height), 3000) << "part " << part;
    }
}

// Shaping again replaces the outline; the window frees the one it had.
TEST_F(SinglePartTest, ReshapingReplacesTheOutline)
{
    RGN_SetShape(5, form, true);
    const int live = session.LiveRegions();
    for (const int part : {6, 5, 6}) {
        RGN_SetShape(part, form, true);
        EXPECT_EQ(Outline(), PartPixels(part));
        EXPECT_EQ(session.LiveRegions(), live);
    }
}

// A form that counts the presses that reach it.
class PressedForm : public TestForm {
public:
    PressedForm() : TestForm("frmPressed") {}
    void Form_MouseDown(int, int, Single, Single) override { ++presses; }
    int presses = 0;
};

// Shaping a window lets no pending event run: a press made before it waits for the next point
// where events run.
TEST_F(SinglePartTest, ShapingRunsNoPendingEvents)
{
    PressedForm watcher;
    watcher.Load();
    watcher.Width = 1500;
    watcher.Height = 1500;
    watcher.Visible = true;
    ASSERT_TRUE(session.Press(watcher, 1, 5, 5));
    RGN_SetShape(5, form, true);
    RGN_SetShape(0, form, false);
    EXPECT_EQ(watcher.presses, 0);
    DoEvents();
    EXPECT_EQ(watcher.presses, 1);
}

// A shaped window that is moved or narrowed keeps its outline and its image: the screen shows
// the same pixels at its new place, cut at its new right edge, and all of them again once it
// is as wide as before.
TEST_F(SinglePartTest, MovedOrNarrowedKeepsOutlineAndImage)
{
    form.Move(1500, 1500);
    RGN_SetShape(5, form, true);
    form.Visible = true;
    const struct {
        Single left, top, width;
    } cases[] = {{1500, 1500, 1470}, {3000, 750, 1470}, {3000, 750, 900}, {4500, 300, 450},
                 {1500, 1500, 1470}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << "," << c.top << " width " << c.width);
        form.Move(c.left, c.top);
        form.Width = c.width;
        EXPECT_EQ(Outline(), PartPixels(5));
        const int cut = static_cast<int>(c.width) / 15;
        const int left = static_cast<int>(c.left) / 15, top = static_cast<int>(c.top) / 15;
        for (const auto& [at, colour] : PartColours(5))
            EXPECT_EQ(TestSession::ScreenPixel(left + at.first, top + at.second), at.first < cut ? colour : -1)
                << at.first << "," << at.second;
    }
}

// A part without an outline ends the program with the region-data message.
TEST_F(SinglePartTest, EmptyPartEnds)
{
    EXPECT_EXIT(RGN_SetShape(7, form, true), ::testing::ExitedWithCode(1), RegionDataFailure);
}

// A window that refuses its outline ends the program with the surgery message.
TEST_F(SinglePartTest, RefusedOutlineEnds)
{
    EXPECT_EXIT(
        {
            TestSession::FailSetWindowRgn(true);
            RGN_SetShape(0, form, true);
        },
        ::testing::ExitedWithCode(1), SurgeryFailure);
}

} // namespace
