// The built-in outlines, rectangle by rectangle, in the order the region constructor gets them.
#include "mod_RGN_Data.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

Table<ShapeRecord, 0, 7> ShapeTable;
Table<UserShapeRecord, 0, 7> UserShapeTable;
bool ShapesLoaded = false;

namespace {

constexpr uint32_t HeaderBytes = sizeof(RGNDATAHEADER);
constexpr uint32_t RectBytes = sizeof(RECT);

// Writes the header and the given rectangles into one record; the slots after them are left
// as they are, which is zero for every record LoadShapes writes.
void WriteOutline(ShapeRecord& record, const std::vector<RECT>& rects)
{
    RECT bound = rects.front();
    for (const RECT& r : rects) {
        bound.left = std::min(bound.left, r.left);
        bound.top = std::min(bound.top, r.top);
        bound.right = std::max(bound.right, r.right);
        bound.bottom = std::max(bound.bottom, r.bottom);
    }
    const auto count = static_cast<uint32_t>(rects.size());
    record.rdh.dwSize = HeaderBytes;
    record.rdh.iType = RDH_RECTANGLES;
    record.rdh.nCount = count;
    record.rdh.nRgnSize = RectBytes * count;
    record.rdh.rcBound = bound;
    std::copy(rects.begin(), rects.end(), record.Buffer);
}

// The lamp and, thirteen rows below it, the slot; both hole pictures share it.
const std::vector<RECT> HoleOutline = {
    {5, 9, 7, 10}, {4, 10, 8, 12}, {5, 12, 7, 13}, {1, 23, 11, 25},
};

} // namespace

void DefShape0()
{
    WriteOutline(ShapeTable(0), {
        {3, 1, 6, 2}, {2, 2, 7, 3}, {1, 3, 8, 6}, {2, 6, 7, 7}, {3, 7, 6, 8},
    });
}

void DefShape1()
{
    // Handle and head are five rows tall, the rod between them three.
    WriteOutline(ShapeTable(1), {
        {1, 1, 20, 2}, {93, 1, 97, 2}, {1, 2, 97, 5}, {1, 5, 20, 6}, {93, 5, 97, 6},
    });
}

void DefShape2()
{
    WriteOutline(ShapeTable(2), {{30, 0, 35, 7}});
}

void DefShape3()
{
    WriteOutline(ShapeTable(3), HoleOutline);
}

void DefShape4()
{
    // Lighting a lamp changes only the picture, never the window's outline.
    WriteOutline(ShapeTable(4), HoleOutline);
}

void DefShape5()
{
    // 32 turns: the top and bottom rows are notched every third pixel, the middle is solid.
    std::vector<RECT> rects;
    for (int32_t k = 0; k < 32; ++k)
        rects.push_back({2 + 3 * k, 1, 4 + 3 * k, 2});
    rects.push_back({1, 2, 97, 5});
    for (int32_t k = 0; k < 32; ++k)
        rects.push_back({1 + 3 * k, 5, 3 + 3 * k, 6});
    WriteOutline(ShapeTable(5), rects);
}

void DefShape6()
{
    WriteOutline(ShapeTable(6), {{1, 1, 97, 6}});
}

void LoadShapes()
{
    DefShape0();
    DefShape1();
    DefShape2();
    DefShape3();
    DefShape4();
    DefShape5();
    DefShape6();
}
