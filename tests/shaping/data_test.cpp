// The built-in outline records and the part pictures.
#include "mod_RGN_Proc.h"
#include "shaping_support.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Checks the built-in outline records and the part pictures against expectations written out by
// hand. The record tests read the shared shape tables, which the base fixture fills on first use,
// and compare headers, rectangles and raw bytes. The picture tests add a session and compare each
// pixel with a described colour. The two halves meet where a region built from a record must cover
// exactly the pixels of its picture that are not magenta. RECT edges follow the region convention:
// right and bottom are exclusive.
struct RecordCase {
    int part;
    std::vector<RECT> rects;
};

// Builds 65 rectangles in the order the record must hold them: 32 dashes on row 1, one solid block
// over rows 2 to 4, then 32 dashes on row 5. Each dash is two pixels wide in a period of three,
// and the lower row starts one pixel further left, so the first dashes cover x 2 to 3 above and x
// 1 to 2 below.
std::vector<RECT> SpringRects()
{
    std::vector<RECT> rects;
    for (int k = 0; k < 32; ++k)
        rects.push_back({2 + 3 * k, 1, 4 + 3 * k, 2});
    rects.push_back({1, 2, 97, 5});
    for (int k = 0; k < 32; ++k)
        rects.push_back({1 + 3 * k, 5, 3 + 3 * k, 6});
    return rects;
}

// Parts 3 and 4 must have the same outline, so both cases use this one list. Its areas are 2 + 8 +
// 2 + 20 = 32 pixels, the visible count expected of both pictures.
const std::vector<RECT> HoleRects = {{5, 9, 7, 10}, {4, 10, 8, 12}, {5, 12, 7, 13}, {1, 23, 11, 25}};

std::vector<RecordCase> RecordCases()
{
    return {
        {0, {{3, 1, 6, 2}, {2, 2, 7, 3}, {1, 3, 8, 6}, {2, 6, 7, 7}, {3, 7, 6, 8}}},
        {1, {{1, 1, 20, 2}, {93, 1, 97, 2}, {1, 2, 97, 5}, {1, 5, 20, 6}, {93, 5, 97, 6}}},
        {2, {{30, 0, 35, 7}}},
        {3, HoleRects},
        {4, HoleRects},
        {5, SpringRects()},
        {6, {{1, 1, 97, 6}}},
    };
}

bool SameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Needs at least one rectangle, which is why the empty record 7 has no entry in RecordCases.
// Starting from the first rectangle rather than from zeros matters: for part 2 a zero start would
// give a left edge of 0 instead of 30.
RECT Bound(const std::vector<RECT>& rects)
{
    RECT b = rects.front();
    for (const RECT& r : rects)
        b = {std::min(b.left, r.left), std::min(b.top, r.top), std::max(b.right, r.right),
             std::max(b.bottom, r.bottom)};
    return b;
}

class ShapeRecordTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureShapes(); }
};

// Each built-in record holds its header and exactly the listed rectangles in order, then zeros.
TEST_F(ShapeRecordTest, HoldTheListedRectanglesInOrder)
{
    for (const RecordCase& c : RecordCases()) {
        const ShapeRecord& record = ShapeTable(c.part);
        const auto count = static_cast<uint32_t>(c.rects.size());
        EXPECT_EQ(record.rdh.dwSize, 32u) << "part " << c.part;
        EXPECT_EQ(record.rdh.iType, RDH_RECTANGLES) << "part " << c.part;
        EXPECT_EQ(record.rdh.nCount, count) << "part " << c.part;
        // A RECT is four 32-bit values, 16 bytes, so five rectangles give 80.
        EXPECT_EQ(record.rdh.nRgnSize, 16 * count) << "part " << c.part;
        EXPECT_TRUE(SameRect(record.rdh.rcBound, Bound(c.rects))) << "part " << c.part;
        // Walks the whole buffer, not just nCount slots, so a stray rectangle after the listed
        // ones fails too.
        for (size_t i = 0; i < std::size(record.Buffer); ++i) {
            const RECT expected = i < c.rects.size() ? c.rects[i] : RECT{0, 0, 0, 0};
            EXPECT_TRUE(SameRect(record.Buffer[i], expected)) << "part " << c.part << " slot " << i;
        }
    }
}

// The bounds and counts of the part table, which the region tests build on.
TEST_F(ShapeRecordTest, MatchThePartTable)
{
    struct Row {
        int part;
        uint32_t count, bytes;
        RECT bound;
    };
    // These numbers are literals rather than results of RecordCases, so a slip in the lists above
    // cannot hide itself. Row 7 adds the empty record.
    const Row rows[] = {
        {0, 5, 80, {1, 1, 8, 8}},     {1, 5, 80, {1, 1, 97, 6}},  {2, 1, 16, {30, 0, 35, 7}},
        {3, 4, 64, {1, 9, 11, 25}},   {4, 4, 64, {1, 9, 11, 25}}, {5, 65, 1040, {1, 1, 97, 6}},
        {6, 1, 16, {1, 1, 97, 6}},    {7, 0, 0, {0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        const ShapeRecord& record = ShapeTable(row.part);
        EXPECT_EQ(record.rdh.nCount, row.count) << "part " << row.part;
        EXPECT_EQ(record.rdh.nRgnSize, row.bytes) << "part " << row.part;
        EXPECT_TRUE(SameRect(record.rdh.rcBound, row.bound)) << "part " << row.part;
    }
}

// Loading again writes the same bytes, leaves record 7 empty and the caller table untouched.
TEST_F(ShapeRecordTest, LoadingAgainChangesNothing)
{
    std::vector<ShapeRecord> before;
    for (int i = 0; i <= 7; ++i)
        before.push_back(ShapeTable(i));
    // Called directly because EnsureShapes does nothing once ShapesLoaded is set.
    LoadShapes();
    for (int i = 0; i <= 7; ++i)
        EXPECT_EQ(std::memcmp(&before[i], &ShapeTable(i), sizeof(ShapeRecord)), 0) << "record " << i;

    const ShapeRecord empty{};
    EXPECT_EQ(std::memcmp(&ShapeTable(7), &empty, sizeof empty), 0);
    const UserShapeRecord emptyUser{};
    for (int i = 0; i <= 7; ++i)
        EXPECT_EQ(std::memcmp(&UserShapeTable(i), &emptyUser, sizeof emptyUser), 0) << "record " << i;
    EXPECT_TRUE(ShapesLoaded);
}

// ---------------------------------------------------------------------------------------------

constexpr Color Black = RGB(0, 0, 0), White = RGB(255, 255, 255), Grey = RGB(128, 128, 128),
                Silver = RGB(192, 192, 192), Maroon = RGB(128, 0, 0), Green = RGB(0, 128, 0),
                Lime = RGB(0, 255, 0);

// The pictures as the game's artwork describes them, pixel by pixel.
Color DescribedColour(int part, int x, int y)
{
    switch (part) {
    case 0: {
        static const char* const rows[] = {"MMMMMMMMM", "MMMSSSMMM", "MMSWWWSMM", "MSWWWWSGM",
                                           "MSWWWWSGM", "MSWWWSSGM", "MMSSSSGMM", "MMMGGGMMM",
                                           "MMMMMMMMM"};
        switch (rows[y][x]) {
        case 'S': return Silver;
        case 'W': return White;
        case 'G': return Grey;
        default: return Magenta;
        }
    }
    case 1:
        if (y >= 1 && y <= 5 && x >= 1 && x <= 19) return Maroon;
        if (y >= 1 && y <= 5 && x >= 93 && x <= 96) return Black;
        // Between the two end blocks only rows 2 to 4 are drawn; rows 1 and 5 fall through to
        // magenta.
        if (x >= 20 && x <= 92 && y == 2) return Silver;
        if (x >= 20 && x <= 92 && y == 3) return White;
        if (x >= 20 && x <= 92 && y == 4) return Grey;
        return Magenta;
    case 2:
        if (y == 0 && x >= 30 && x <= 34) return Black;
        if (y >= 1 && y <= 6 && (x == 30 || x == 34)) return Black;
        if (y >= 1 && y <= 6 && x >= 31 && x <= 33) return Grey;
        return Magenta;
    case 3:
    case 4: {
        const bool lamp = ((y == 9 || y == 12) && (x == 5 || x == 6)) ||
                          ((y == 10 || y == 11) && x >= 4 && x <= 7);
        // The lit lamp differs from the dark one in colour only: lime instead of green, with a
        // single white pixel at (5, 10).
        if (lamp && part == 4) return y == 10 && x == 5 ? White : Lime;
        if (lamp) return Green;
        if ((y == 23 || y == 24) && x >= 1 && x <= 10) return Black;
        return Magenta;
    }
    case 5:
        if (x < 1 || x > 96) return Magenta;
        switch (y) {
        // The magenta columns are the gaps between the dashes of SpringRects: x = 4 gives
        // remainder 1 and is background, while 2 and 3 are grey.
        case 1: return x % 3 == 1 ? Magenta : Grey;
        case 2: return x % 3 == 2 ? Grey : Silver;
        case 3: return x % 3 == 2 ? Silver : White;
        case 4: return x % 3 == 2 ? Black : Grey;
        case 5: return x % 3 == 0 ? Magenta : Black;
        default: return Magenta;
        }
    case 6:
        if (x < 1 || x > 96) return Magenta;
        switch (y) {
        case 1: return Grey;
        case 2: return x % 2 ? Silver : Grey;
        case 3: return x % 2 ? White : Silver;
        case 4: return x % 2 ? Grey : Black;
        case 5: return Black;
        default: return Magenta;
        }
    }
    return Magenta;
}

struct PictureCase {
    int part;
    int width, height;
    size_t visible;
};

// The last number counts the pixels that are not magenta. For part 1 that is 2 rows of 19 + 4 and
// 3 rows of 96: 46 + 288 = 334.
const PictureCase PictureCases[] = {
    {0, 9, 9, 37}, {1, 98, 7, 334}, {2, 98, 7, 35}, {3, 12, 26, 32},
    {4, 12, 26, 32}, {5, 98, 7, 416}, {6, 98, 7, 480},
};

class PartPictureTest : public ShapeRecordTest {
protected:
    // As a member it is constructed before SetUp runs, so the session already exists when the
    // shapes are loaded.
    TestSession session;
};

// Every picture has its size and exactly the described colours at every pixel.
TEST_F(PartPictureTest, AreDrawnAsDescribed)
{
    for (const PictureCase& c : PictureCases) {
        const Picture& picture = frm_RGN_Picture::pPicture(c.part);
        // A wrong size ends the test here, before the loops read pixels by the expected
        // dimensions.
        ASSERT_EQ(picture.PixelWidth(), c.width) << "part " << c.part;
        ASSERT_EQ(picture.PixelHeight(), c.height) << "part " << c.part;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                EXPECT_EQ(picture.Pixel(x, y), DescribedColour(c.part, x, y))
                    << "part " << c.part << " at " << x << "," << y;
    }
}

// Every part's outline is exactly its picture's non-background pixels, so no magenta shows.
TEST_F(PartPictureTest, OutlinesCoverExactlyTheVisiblePixels)
{
    for (const PictureCase& c : PictureCases) {
        const HRGN region = MakePartRegion(c.part, 0, 0);
        const Pixels outline = TestSession::RegionPixels(region);
        // The fixed count catches a picture and an outline that are wrong in the same way, which
        // the set comparison below would accept.
        EXPECT_EQ(outline.size(), c.visible) << "part " << c.part;
        EXPECT_EQ(outline, PartPixels(c.part)) << "part " << c.part;
        // MakePartRegion hands over a new region on each call, and the caller has to delete it.
        DeleteObject(region);
    }
}

// The store has pictures for the built-in parts only; any other index is a subscript error.
TEST_F(PartPictureTest, HasNoPictureBeyondTheBuiltInParts)
{
    // EXPECT_EXIT runs the call in a child process, so ending the program there leaves this loop
    // running. Index 10000 selects a caller-table record when making a region, but there is no
    // picture for it.
    for (const int index : {-1, 7, 10000})
        EXPECT_EXIT(frm_RGN_Picture::pPicture(index), ::testing::ExitedWithCode(ErrSubscript),
                    SubscriptError)
            << "index " << index;
}

} // namespace
