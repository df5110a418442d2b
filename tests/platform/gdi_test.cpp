// Regions: records, outlines and who owns each region.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

using core_support::Plain;
using core_support::ShowSquare;

// Regions: a record is accepted only when whole; a window owns its outline and frees the old.
TEST(RegionTest, RecordsOutlinesAndOwnership)
{
    TestSession session;
    struct { RGNDATAHEADER header; RECT rects[2]; } record{{32, 1, 2, 32, {0, 0, 4, 3}},
                                                           {{0, 0, 4, 1}, {1, 1, 3, 3}}};
    EXPECT_EQ(ExtCreateRegion(nullptr, 31, &record), 0);
    EXPECT_EQ(ExtCreateRegion(nullptr, 32 + 16, &record), 0);   // does not cover two rectangles
    record.header.iType = 2;
    EXPECT_EQ(ExtCreateRegion(nullptr, sizeof record, &record), 0);
    record.header.iType = 1;
    const HRGN first = ExtCreateRegion(nullptr, sizeof record, &record);
    ASSERT_NE(first, 0);
    EXPECT_EQ(TestSession::RegionPixels(first).size(), 8u);
    EXPECT_EQ(Long(static_cast<double>(Val(CStr(first)))), first);   // survives decimal text

    Plain form;
    ShowSquare(form);
    ASSERT_EQ(SetWindowRgn(form.hwnd, first, true), 1);
    EXPECT_FALSE(DeleteObject(first));    // the window's now
    const HRGN second = CreateRectRgn(5, 5, 6, 6);
    ASSERT_EQ(SetWindowRgn(form.hwnd, second, true), 1);
    EXPECT_EQ(session.LiveRegions(), 1);  // the first outline went with its replacement
    const HRGN copy = CreateRectRgn(0, 0, 0, 0);
    EXPECT_EQ(GetWindowRgn(form.hwnd, copy), SIMPLEREGION);
    EXPECT_EQ(TestSession::RegionPixels(copy), (std::set<std::pair<int, int>>{{5, 5}}));
    DeleteObject(copy);
    EXPECT_EQ(SetWindowRgn(form.hwnd, 0, true), 1);
    EXPECT_EQ(session.LiveRegions(), 0);
    EXPECT_FALSE(TestSession::HasOutline(form));
}
