// Composition canvases: preparation, stamps in each mode, commits, and the state in the Tag.
#include "mod_RGN_Proc.h"
#include "mod_RGN_UserFunction.h"
#include "shaping_support.h"

#include <optional>

namespace {

constexpr Color Black = RGB(0, 0, 0);

std::string HandleText(Form& form)
{
    const std::string tag = form.Tag;
    return tag.substr(0, tag.find(','));
}

std::string ModeText(Form& form)
{
    const std::string tag = form.Tag;
    return tag.substr(tag.find(',') + 1);
}

PictureBox* WorkPicture(Form& form)
{
    return dynamic_cast<PictureBox*>(form.Controls("WorkPicture"));
}

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EchoMessageBoxes(session);
        canvas.Load();
    }
    TestSession session{Scale(15)};
    TestForm canvas{"frmCanvas"};
};

// Preparing stretches the window over the work area and gives it a flat, black, hidden-away
// WorkPicture of the same size, and an empty batch in its Tag.
TEST_F(CanvasTest, PreparationCoversTheWorkArea)
{
    const struct {
        double mode;
        const char* tag;
    } cases[] = {{1, "0,1"}, {2, "0,2"}, {0, "0,0"}, {3, "0,3"}, {-1, "0,-1"}, {2.5, "0,2.5"}};
    for (const auto& c : cases) {
        canvas.Move(3000, 4500);
        RGN_BeginCanvas(canvas, c.mode);
        EXPECT_EQ(std::string(canvas.Tag), c.tag);
        EXPECT_EQ(Single(canvas.Left), 0);
        EXPECT_EQ(Single(canvas.Top), 0);
        EXPECT_EQ(Single(canvas.Width), Screen.Width());
        EXPECT_EQ(Single(canvas.Height), static_cast<Single>(RGN_ScreenBottom()));
        EXPECT_TRUE(canvas.AutoRedraw());
        EXPECT_FALSE(canvas.Visible()) << "preparing neither shows nor hides";

        PictureBox* work = WorkPicture(canvas);
        ASSERT_NE(work, nullptr);
        EXPECT_EQ(int(work->BorderStyle), 0);
        EXPECT_EQ(int(work->Appearance), 0);
        EXPECT_TRUE(work->AutoRedraw());
        EXPECT_EQ(Color(work->BackColor), Black);
        EXPECT_EQ(Single(work->Width), Screen.Width());
        EXPECT_EQ(Single(work->Height), static_cast<Single>(RGN_ScreenBottom()));
        EXPECT_EQ(Single(work->Left), -Screen.Width());
        EXPECT_TRUE(work->Visible());
        EXPECT_EQ(work->Container(), &canvas);
    }
    EXPECT_TRUE(ShapesLoaded);
}

// A commit with nothing stamped removes the outline and shows the cleared image everywhere.
TEST_F(CanvasTest, EmptyCommitRemovesTheOutline)
{
    for (const int mode : {1, 2}) {
        RGN_BeginCanvas(canvas, mode);
        RGN_AddPart(0, canvas, 1500, 1500);
        RGN_Commit(canvas);
        ASSERT_TRUE(TestSession::HasOutline(canvas)) << "mode " << mode;

        RGN_Commit(canvas);
        EXPECT_FALSE(TestSession::HasOutline(canvas)) << "mode " << mode;
        EXPECT_EQ(std::string(canvas.Tag), "0," + std::to_string(mode));
        for (const auto& [x, y] : PartPixels(0, 100, 100))
            EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), Color(canvas.BackColor))
                << "mode " << mode << " at " << x << "," << y;
    }
}

// In picture mode the outline is the union of the batch and each part shows its picture,
// the later stamp painting over the earlier one where they meet.
TEST_F(CanvasTest, PictureModeShowsTheStampedParts)
{
    RGN_BeginCanvas(canvas, 1);
    RGN_AddPart(1, canvas, 1500, 600);
    RGN_AddPart(2, canvas, 1500, 600);
    RGN_Commit(canvas);

    Colours expected = PartColours(1, 100, 40);
    for (const auto& [at, colour] : PartColours(2, 100, 40))
        expected[at] = colour;
    Pixels outline;
    for (const auto& [at, colour] : expected)
        outline.insert(at);

    EXPECT_EQ(TestSession::OutlinePixels(canvas), outline);
    for (const auto& [at, colour] : expected)
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, at.first, at.second), colour)
            << "at " << at.first << "," << at.second;
    EXPECT_EQ(std::string(canvas.Tag), "0,1");
}

// The first stamp of every batch starts WorkPicture afresh, so nothing of the last batch shows.
TEST_F(CanvasTest, FirstStampOfABatchClearsWorkPicture)
{
    RGN_BeginCanvas(canvas, 1);
    RGN_AddPart(0, canvas, 1500, 1500);
    RGN_Commit(canvas);

    RGN_AddPart(0, canvas, 3000, 1500);
    PictureBox* work = WorkPicture(canvas);
    for (const auto& [x, y] : PartPixels(0, 100, 100))
        EXPECT_EQ(TestSession::BackBufferPixel(*work, x, y), Black) << x << "," << y;
    RGN_Commit(canvas);

    EXPECT_EQ(TestSession::OutlinePixels(canvas), PartPixels(0, 200, 100));
    for (const auto& [at, colour] : PartColours(0, 200, 100))
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, at.first, at.second), colour);
    for (const auto& [x, y] : PartPixels(0, 100, 100))
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), Color(canvas.BackColor));
}

// Colour mode fills each part's outline with the given colour, or the window's BackColor, and
// never clears WorkPicture between batches.
TEST_F(CanvasTest, ColourModeFillsOutlines)
{
    canvas.BackColor = RGB(10, 20, 30);
    const struct {
        std::optional<Color> color;
        Color fill;
    } cases[] = {{std::nullopt, RGB(10, 20, 30)}, {RGB(255, 0, 0), RGB(255, 0, 0)}};
    for (const auto& c : cases) {
        RGN_BeginCanvas(canvas, 2);
        const int live = session.LiveRegions();
        const int brushes = session.LiveBrushes();
        RGN_AddPart(3, canvas, 1500, 1500, c.color);
        EXPECT_EQ(session.LiveRegions(), live + 1) << "only the batch's region stays";
        EXPECT_EQ(session.LiveBrushes(), brushes) << "the brush is gone";
        RGN_Commit(canvas);
        EXPECT_EQ(TestSession::OutlinePixels(canvas), PartPixels(3, 100, 100));
        for (const auto& [x, y] : PartPixels(3, 100, 100))
            EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), c.fill) << x << "," << y;

        RGN_AddPart(0, canvas, 3000, 1500, RGB(0, 0, 255));
        for (const auto& [x, y] : PartPixels(3, 100, 100))
            EXPECT_EQ(TestSession::BackBufferPixel(*WorkPicture(canvas), x, y), c.fill)
                << "kept in WorkPicture at " << x << "," << y;
        RGN_Commit(canvas);
    }
}

// In outline-only mode stamps paint nothing and a commit changes the outline alone.
TEST_F(CanvasTest, OutlineOnlyModeLeavesTheImage)
{
    for (const int mode : {0, 3}) {
        RGN_BeginCanvas(canvas, mode);
        canvas.PaintPicture(frm_RGN_Picture::pPicture(6), 0, 0);
        RGN_AddPart(0, canvas, 1500, 1500);
        for (const auto& [x, y] : PartPixels(0, 100, 100))
            EXPECT_EQ(TestSession::BackBufferPixel(*WorkPicture(canvas), x, y), Black);
        RGN_Commit(canvas);

        EXPECT_EQ(TestSession::OutlinePixels(canvas), PartPixels(0, 100, 100));
        for (const auto& [at, colour] : PartColours(6))
            EXPECT_EQ(TestSession::BackBufferPixel(canvas, at.first, at.second), colour)
                << "mode " << mode << " at " << at.first << "," << at.second;
    }
}

// Preparing again reuses WorkPicture, puts the window back and drops the uncommitted batch.
TEST_F(CanvasTest, SecondPreparationStartsAfresh)
{
    RGN_BeginCanvas(canvas, 1);
    PictureBox* work = WorkPicture(canvas);
    const int controls = canvas.Controls.Count();
    const int live = session.LiveRegions();

    RGN_AddPart(1, canvas, 1500, 600);
    RGN_AddPart(2, canvas, 1500, 600);
    canvas.Move(1500, 1500);
    RGN_BeginCanvas(canvas, 1);

    EXPECT_EQ(WorkPicture(canvas), work);
    EXPECT_EQ(canvas.Controls.Count(), controls);
    EXPECT_EQ(Single(canvas.Left), 0);
    EXPECT_EQ(Single(canvas.Top), 0);
    EXPECT_EQ(std::string(canvas.Tag), "0,1");
    EXPECT_EQ(session.LiveRegions(), live) << "the dropped batch's region is freed";

    RGN_Commit(canvas);
    EXPECT_FALSE(TestSession::HasOutline(canvas));
}

// The mode text stays as written until the first stamp rewrites it as its number; a commit
// writes back whatever it finds.
TEST_F(CanvasTest, ModeTextIsRewrittenByTheFirstStamp)
{
    const struct {
        const char* modeText;
        bool stamp;
        const char* after;
    } cases[] = {
        {"01", false, "01"}, {"01", true, "1"}, {" 2x", true, "2"},
        {"3.50", true, "3.5"}, {"abc", true, "0"}, {"1,2", true, "1"},
    };
    RGN_BeginCanvas(canvas, 1);
    for (const auto& c : cases) {
        canvas.Tag = std::string("0,") + c.modeText;
        if (c.stamp) {
            RGN_AddPart(0, canvas, 1500, 1500);
            EXPECT_EQ(ModeText(canvas), c.after) << c.modeText;
            const HRGN batch = CLng(Val(HandleText(canvas)));
            EXPECT_EQ(TestSession::RegionPixels(batch), PartPixels(0, 100, 100)) << c.modeText;
        }
        RGN_Commit(canvas);
        EXPECT_EQ(std::string(canvas.Tag), std::string("0,") + c.after) << c.modeText;
    }
}

// A committed batch is the window's; each later commit frees the one before, so the count of
// live regions comes back to where it was.
TEST_F(CanvasTest, CommitsLeaveNoRegionBehind)
{
    RGN_BeginCanvas(canvas, 1);
    const int before = session.LiveRegions();
    for (int round = 0; round < 5; ++round) {
        for (int i = 0; i < 10; ++i)
            RGN_AddPart(3 + (i + round) % 2, canvas, 6000 + i * 750, 10650);
        RGN_Commit(canvas);
        EXPECT_LE(session.LiveRegions(), before + 1) << "round " << round;
    }
    RGN_Commit(canvas);
    EXPECT_EQ(session.LiveRegions(), before);
}

// A form that reads a canvas's Tag when a press reaches it.
class WatchingForm : public Form {
public:
    explicit WatchingForm(Form& canvas) : Form("frmWatcher"), canvas_(canvas) {}
    void Form_MouseDown(int, int, Single, Single) override { seenTags.push_back(canvas_.Tag); }
    std::vector<std::string> seenTags;

private:
    Form& canvas_;
};

// A commit runs pending events before it returns, with the canvas already on an empty batch.
TEST_F(CanvasTest, CommitRunsPendingEvents)
{
    WatchingForm watcher(canvas);
    watcher.Load();
    watcher.Move(0, 0);
    watcher.Width = 1500;
    watcher.Height = 1500;
    watcher.Visible = true;

    RGN_BeginCanvas(canvas, 1);
    RGN_AddPart(0, canvas, 1500, 1500);
    ASSERT_TRUE(session.Press(watcher, 1, 5, 5));
    EXPECT_TRUE(watcher.seenTags.empty());
    RGN_Commit(canvas);
    EXPECT_EQ(watcher.seenTags, std::vector<std::string>{"0,1"});
}

// Stamping a part without an outline fails before anything is painted, in every mode.
TEST_F(CanvasTest, StampOfAnEmptyPartEnds)
{
    for (const int mode : {1, 2, 3}) {
        RGN_BeginCanvas(canvas, mode);
        EXPECT_EXIT(RGN_AddPart(7, canvas, 0, 0), ::testing::ExitedWithCode(1), RegionDataFailure)
            << "mode " << mode;
    }
}

// A commit whose outline the window system refuses frees that outline: no region is left and
// the canvas starts an empty batch.
TEST_F(CanvasTest, RefusedCommitFreesItsOutline)
{
    RGN_BeginCanvas(canvas, 1);
    const int live = session.LiveRegions();
    RGN_AddPart(1, canvas, 1500, 600);
    RGN_AddPart(2, canvas, 1500, 600);
    TestSession::FailSetWindowRgn(true);
    RGN_Commit(canvas);
    TestSession::FailSetWindowRgn(false);
    EXPECT_EQ(session.LiveRegions(), live);
    EXPECT_FALSE(TestSession::HasOutline(canvas));
    EXPECT_EQ(std::string(canvas.Tag), "0,1");
}

// In colour mode a stamp fills its own part only: two parts of one batch keep their colours.
TEST_F(CanvasTest, ColourModeFillsOnlyTheStampedPart)
{
    constexpr Color Red = RGB(255, 0, 0), Blue = RGB(0, 0, 255);
    RGN_BeginCanvas(canvas, 2);
    RGN_AddPart(3, canvas, 1500, 1500, Red);
    RGN_AddPart(0, canvas, 3000, 1500, Blue);
    RGN_Commit(canvas);
    for (const auto& [x, y] : PartPixels(3, 100, 100))
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), Red) << x << "," << y;
    for (const auto& [x, y] : PartPixels(0, 200, 100))
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), Blue) << x << "," << y;
}

// Preparing a shown canvas again clears its image but leaves it shown: its old outline shows
// the background colour until the next commit.
TEST_F(CanvasTest, PreparingAShownCanvasClearsItsImage)
{
    constexpr Color Background = RGB(10, 20, 30);
    canvas.BackColor = Background;
    RGN_BeginCanvas(canvas, 1);
    RGN_AddPart(0, canvas, 1500, 1500);
    RGN_Commit(canvas);
    RGN_TopMost(canvas);
    for (const auto& [at, colour] : PartColours(0, 100, 100))
        ASSERT_EQ(TestSession::ShownPixel(canvas, at.first, at.second), colour);

    RGN_BeginCanvas(canvas, 1);
    EXPECT_TRUE(canvas.Visible());
    for (const auto& [x, y] : PartPixels(0, 100, 100)) {
        EXPECT_EQ(TestSession::BackBufferPixel(canvas, x, y), Background) << x << "," << y;
        EXPECT_EQ(TestSession::ShownPixel(canvas, x, y), Background) << x << "," << y;
    }
}

// The first preparation of a run loads the built-in outlines itself, so that a stamp right
// after it finds them. Run in a fresh process, where nothing has loaded them yet.
TEST(CanvasFirstUseTest, PreparationLoadsThePartTable)
{
    EXPECT_EXIT(
        {
            if (ShapesLoaded)
                std::_Exit(2);
            TestSession session{Scale(15)};
            TestForm canvas{"frmCanvas"};
            canvas.Load();
            RGN_BeginCanvas(canvas, 1);
            std::_Exit(ShapesLoaded && ShapeTable(1).rdh.nCount > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// A commit's work follows the parts' bounding box, not the size of the screen.
TEST(CanvasCostTest, CommitFollowsTheBoundingBox)
{
    const struct {
        int width, height;
    } screens[] = {{1024, 768}, {3840, 2160}};
    long long touched[2] = {};
    for (int i = 0; i < 2; ++i) {
        SessionOptions options;
        options.ScreenWidthPx = screens[i].width;
        options.ScreenHeightPx = screens[i].height;
        options.WorkAreaBottomPx = screens[i].height - 40;
        TestSession session(options);
        TestForm canvas("frmCanvas");
        canvas.Load();
        RGN_BeginCanvas(canvas, 1);
        RGN_AddPart(1, canvas, 1500, 9000);
        RGN_AddPart(2, canvas, 1500, 9000);
        RGN_Commit(canvas);
        RGN_TopMost(canvas);
        session.RunFor(20);

        TestSession::TakePixelsTouched();
        RGN_AddPart(1, canvas, 1400, 9000);
        RGN_AddPart(2, canvas, 1500, 9000);
        RGN_Commit(canvas);
        session.RunFor(20);
        touched[i] = TestSession::TakePixelsTouched();
    }
    // The launcher's box is under 800 pixels; a screen is a million or more.
    EXPECT_LT(touched[0], 50000);
    EXPECT_LT(touched[1], 50000);
    EXPECT_LE(touched[1], touched[0] * 2 + 1000);
}

} // namespace
