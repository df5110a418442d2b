// Part regions: the outline of a part at a twips position, and outlines joined stamp by stamp.
#include "mod_RGN_Proc.h"
#include "shaping_support.h"

#include <tuple>

namespace {

auto BoxOf(const RECT& r) { return std::make_tuple(r.left, r.top, r.right, r.bottom); }

class PartRegionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EchoMessageBoxes(session);
        EnsureShapes();
        form.Load();
    }
    TestSession session{Scale(15)};
    TestForm form;
};

// A part's region is its outline moved by the whole pixels its twips position gives.
TEST_F(PartRegionTest, LiesWhereItsPositionRoundsTo)
{
    struct Case {
        int part;
        double x, y;
        int dx, dy;
        RECT box;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, {1, 1, 8, 8}},
        {0, 1500, 1650, 100, 110, {101, 111, 108, 118}},
        {2, 14, 0, 0, 0, {30, 0, 35, 7}},           // moved by less than one pixel: stays
        {3, -16, 0, -1, 0, {0, 9, 10, 25}},         // toward zero, not down
        {1, 1514, 29, 100, 1, {101, 2, 197, 7}},
        {5, 7.4, 7.6, 0, 0, {1, 1, 97, 6}},         // 7.6 becomes 8, still under a pixel
    };
    for (const Case& c : cases) {
        const int live = session.LiveRegions();
        const HRGN region = MakePartRegion(c.part, c.x, c.y);
        EXPECT_NE(region, 0);
        EXPECT_EQ(session.LiveRegions(), live + 1);
        EXPECT_EQ(BoxOf(TestSession::RegionBox(region)), BoxOf(c.box))
            << "part " << c.part << " at " << c.x << "," << c.y;
        EXPECT_EQ(TestSession::RegionPixels(region), PartPixels(c.part, c.dx, c.dy))
            << "part " << c.part << " at " << c.x << "," << c.y;
        DeleteObject(region);
    }
}

// At other scales the shift divides by each axis's own whole twips per pixel.
TEST(PartRegionScaleTest, ShiftsByEachAxisScale)
{
    struct Case {
        Single twipsPerPixelX, twipsPerPixelY;
        double x, y;
        RECT box;
    };
    const Case cases[] = {
        {12, 12, 1199, 1200, {1 + 99, 1 + 100, 8 + 99, 8 + 100}},
        {7.5, 7.5, 22, 16, {1 + 2, 1 + 2, 8 + 2, 8 + 2}},
        {15, 12, 150, 150, {1 + 10, 1 + 12, 8 + 10, 8 + 12}},
    };
    EnsureShapes();
    for (const Case& c : cases) {
        SessionOptions options;
        options.TwipsPerPixelX = c.twipsPerPixelX;
        options.TwipsPerPixelY = c.twipsPerPixelY;
        TestSession session(options);
        const HRGN region = MakePartRegion(0, c.x, c.y);
        EXPECT_EQ(BoxOf(TestSession::RegionBox(region)), BoxOf(c.box))
            << c.twipsPerPixelX << "x" << c.twipsPerPixelY;
        DeleteObject(region);
    }
}

// Joining a stamp to a batch gives the union and destroys the batch's old region.
TEST_F(PartRegionTest, UnionJoinsAndDestroysTheOldRegion)
{
    const int live = session.LiveRegions();

    const HRGN plunger = UnionPart(0, 1, form, 1500, 600);
    EXPECT_EQ(TestSession::RegionPixels(plunger).size(), 334u);
    EXPECT_EQ(BoxOf(TestSession::RegionBox(plunger)), BoxOf(RECT{101, 41, 197, 46}));
    EXPECT_EQ(session.LiveRegions(), live + 1);

    const HRGN launcher = UnionPart(plunger, 2, form, 1500, 600);
    EXPECT_NE(launcher, plunger);
    Pixels expected = PartPixels(1, 100, 40);
    expected.merge(PartPixels(2, 100, 40));
    EXPECT_EQ(TestSession::RegionPixels(launcher), expected);
    EXPECT_EQ(expected.size(), 354u);
    EXPECT_EQ(BoxOf(TestSession::RegionBox(launcher)), BoxOf(RECT{101, 40, 197, 47}));
    EXPECT_EQ(session.LiveRegions(), live + 1) << "the plunger's region must be gone";

    DeleteObject(launcher);
    EXPECT_EQ(session.LiveRegions(), live);
}

// The two hole pictures share one outline, so lighting a lamp never changes a window's shape.
TEST_F(PartRegionTest, LitAndDarkHolesHaveOneOutline)
{
    const HRGN dark = MakePartRegion(3, 6000, 15000);
    const HRGN lit = MakePartRegion(4, 6000, 15000);
    EXPECT_EQ(TestSession::RegionPixels(dark), TestSession::RegionPixels(lit));
    EXPECT_EQ(TestSession::RegionPixels(dark).size(), 32u);
    DeleteObject(dark);
    DeleteObject(lit);
}

// An empty record shows the region-data message and ends the program with a failing status.
TEST_F(PartRegionTest, EmptyRecordEndsWithItsMessage)
{
    for (const double part : {7.0, 10000.0, 10007.0, 6.6})   // 6.6 is made whole: 7
        EXPECT_EXIT(MakePartRegion(part, 0, 0), ::testing::ExitedWithCode(1), RegionDataFailure)
            << "part " << part;
    EXPECT_EXIT(UnionPart(0, 7, form, 1500, 600), ::testing::ExitedWithCode(1),
                RegionDataFailure);
}

// A part number that selects no record stops with the runtime's subscript error.
TEST_F(PartRegionTest, PartOutsideTheTablesIsASubscriptError)
{
    for (const double part : {-1.0, 8.0, 9999.0, 10008.0, -10000.0})
        EXPECT_EXIT(MakePartRegion(part, 0, 0), ::testing::ExitedWithCode(ErrSubscript),
                    SubscriptError)
            << "part " << part;
}

// Before any canvas or shaped window has loaded the table, even the ball has no outline.
TEST(UnloadedTableTest, EvenPartZeroFails)
{
    EXPECT_EXIT(
        {
            TestSession session;
            EchoMessageBoxes(session);
            MakePartRegion(0, 0, 0);
        },
        ::testing::ExitedWithCode(1), RegionDataFailure);
}

} // namespace
