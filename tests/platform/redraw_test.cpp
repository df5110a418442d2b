// Drawing again what a window already shows: after a Cls, the same drawings cost no pixel work
// and ask nothing of the window system, and any other drawings leave exactly the picture a
// fresh window drawn the same way shows. Regions made again from the same records, and
// outlines equal to the ones windows have, are the same regions as before, never stale ones.
#include "platform.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

class Plain : public Form {
public:
    Plain() : Form("Plain") {}
};

// Two 3 × 2 pictures: red, green, blue over white, white, black; and all blue.
const char* const firstXpm[] = {
    "3 2 5 1", "r c #FF0000", "g c #00FF00", "b c #0000FF", "w c #FFFFFF", "k c #000000",
    "rgb", "wwk",
};
const char* const secondXpm[] = {"3 2 1 1", "b c #0000FF", "bbb", "bbb"};

// What a case draws with: two pictures, an off-screen picture box of the form, and a clip.
struct Kit {
    Picture first{firstXpm}, second{secondXpm};
    PictureBox* work = nullptr;
};

// Pixels are 15 twips: (x, y) pixels are drawn at (15 x, 15 y) twips.
void Paint(Surface& surface, const Picture& picture, int x, int y)
{
    surface.PaintPicture(picture, Single(15 * x), Single(15 * y));
}

void Clipped(Surface& surface, const Picture& picture, int x, int y, int clipLeft)
{
    const HRGN clip = CreateRectRgn(clipLeft, 0, 40, 20);
    SelectClipRgn(surface.hdc, clip);
    Paint(surface, picture, x, y);
    SelectClipRgn(surface.hdc, 0);
    DeleteObject(clip);
}

void Fill(Surface& surface, Color colour, int left)
{
    const HRGN region = CreateRectRgn(left, 5, left + 4, 7);
    const LOGBRUSH style = {BS_SOLID, colour, 0};
    const HBRUSH brush = CreateBrushIndirect(&style);
    FillRgn(surface.hdc, region, brush);
    DeleteObject(brush);
    DeleteObject(region);
}

void Copy(Form& form, Kit& kit, int x)
{
    BitBlt(form.hdc, x, 8, 5, 3, kit.work->hdc, 0, 0, SRCCOPY);
}

using Drawings = std::function<void(Form&, Kit&)>;

struct RedrawCase {
    const char* Name;
    Drawings Before;                      // drawn and shown, then the form's Cls
    Drawings After;                       // drawn after the Cls, before events run
    bool Same;                            // `After` draws exactly what `Before` drew
};

void PrintTo(const RedrawCase& c, std::ostream* os)
{
    *os << c.Name;
}

// A form shown at the screen's corner, 40 by 20 pixels, with its picture box.
std::unique_ptr<Plain> Shown(Kit& kit)
{
    auto form = std::make_unique<Plain>();
    form->Load();
    form->BackColor = RGB(10, 20, 30);
    form->Width = 40 * 15;
    form->Height = 20 * 15;
    form->Visible = true;
    kit.work = static_cast<PictureBox*>(form->Controls.Add("PictureBox", "Work"));
    kit.work->BackColor = RGB(0, 0, 0);
    Paint(*kit.work, kit.first, 0, 0);
    return form;
}

class Redraw : public ::testing::TestWithParam<RedrawCase> {};

// After a Cls, drawing the same again changes no pixel and costs none; anything else shows the
// picture a fresh window drawn the same way shows, in the back buffer and on the screen.
TEST_P(Redraw, ShowsWhatWasDrawnAgain)
{
    const RedrawCase& c = GetParam();
    TestSession session;
    Kit kit, freshKit;
    auto form = Shown(kit);
    c.Before(*form, kit);
    DoEvents();
    TestSession::TakePixelsTouched();
    TestSession::TakeWindowCalls();

    form->Cls();
    c.After(*form, kit);
    DoEvents();
    const long long touched = TestSession::TakePixelsTouched();
    const TestSession::WindowCalls calls = TestSession::TakeWindowCalls();

    auto fresh = Shown(freshKit);
    c.After(*fresh, freshKit);
    DoEvents();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            ASSERT_EQ(TestSession::BackBufferPixel(*form, x, y), TestSession::BackBufferPixel(*fresh, x, y))
                << "back buffer at " << x << "," << y;
            ASSERT_EQ(TestSession::ShownPixel(*form, x, y), TestSession::ShownPixel(*fresh, x, y))
                << "screen at " << x << "," << y;
        }
    if (c.Same) {
        EXPECT_EQ(touched, 0);
        EXPECT_EQ(calls.Total(), 0);
    } else {
        EXPECT_GT(touched, 0);
        EXPECT_GT(calls.Repaints, 0);
    }
    EXPECT_EQ(session.LiveRegions(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drawings, Redraw,
    ::testing::Values(
        RedrawCase{"SamePicture",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); }, true},
        RedrawCase{"SameSequence",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Clipped(f, k.second, 11, 2, 12); Fill(f, RGB(9, 9, 9), 1); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Clipped(f, k.second, 11, 2, 12); Fill(f, RGB(9, 9, 9), 1); },
                   true},
        RedrawCase{"SameCopyOfAnUnchangedSource",
                   [](Form& f, Kit& k) { Copy(f, k, 20); },
                   [](Form& f, Kit& k) { k.work->Cls(); Paint(*k.work, k.first, 0, 0); Copy(f, k, 20); },
                   true},
        RedrawCase{"ClsAgainMidway",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); f.Cls(); Paint(f, k.first, 10, 2); }, true},
        RedrawCase{"Moved",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 11, 2); }, false},
        RedrawCase{"OtherPicture",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.second, 10, 2); }, false},
        RedrawCase{"OtherClip",
                   [](Form& f, Kit& k) { Clipped(f, k.first, 10, 2, 11); },
                   [](Form& f, Kit& k) { Clipped(f, k.first, 10, 2, 12); }, false},
        RedrawCase{"Nothing",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form&, Kit&) {}, false},
        RedrawCase{"FewerDrawings",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Paint(f, k.second, 20, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); }, false},
        RedrawCase{"MoreDrawings",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Paint(f, k.second, 11, 3); }, false},
        RedrawCase{"OtherFill",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Fill(f, RGB(9, 9, 9), 1); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); Fill(f, RGB(9, 9, 8), 1); }, false},
        RedrawCase{"OtherBackground",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { f.BackColor = RGB(1, 1, 1); Paint(f, k.first, 10, 2); }, false},
        RedrawCase{"CopyOfAChangedSource",
                   [](Form& f, Kit& k) { Copy(f, k, 20); },
                   [](Form& f, Kit& k) { k.work->Cls(); Paint(*k.work, k.second, 1, 0); Copy(f, k, 20); }, false},
        // The copy is of the source as it stood then, even when the source changes before the
        // events run; a later copy is of the source as it stands.
        RedrawCase{"SourceChangedAfterTheCopy",
                   [](Form& f, Kit& k) { Copy(f, k, 20); Paint(f, k.second, 30, 15); },
                   [](Form& f, Kit& k) {
                       Copy(f, k, 20);
                       k.work->Cls();
                       Paint(*k.work, k.second, 0, 0);
                       Paint(f, k.first, 30, 15);
                       Copy(f, k, 2);
                   },
                   false},
        RedrawCase{"CopyOntoItself",
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); },
                   [](Form& f, Kit& k) { Paint(f, k.first, 10, 2); BitBlt(f.hdc, 12, 4, 3, 2, f.hdc, 10, 2, SRCCOPY); },
                   false}),
    [](const auto& info) { return std::string(info.param.Name); });

// A picture gone since it was drawn again is still the one the image is made afresh from.
TEST(RedrawPicture, OutlivesItsPictureObject)
{
    TestSession session;
    Kit kit;
    auto form = Shown(kit);
    auto temporary = std::make_unique<Picture>(firstXpm);
    Paint(*form, *temporary, 10, 2);
    DoEvents();
    form->Cls();
    Paint(*form, *temporary, 10, 2);
    temporary.reset();
    Paint(*form, kit.second, 20, 2);      // differs: the image is drawn again from the first
    DoEvents();
    EXPECT_EQ(TestSession::ShownPixel(*form, 10, 2), RGB(255, 0, 0));
    EXPECT_EQ(TestSession::ShownPixel(*form, 12, 3), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::ShownPixel(*form, 21, 3), RGB(0, 0, 255));
}

// A region made from a record is the record as it is now, also after the record was changed
// in place; regions made from one record are each the caller's own to move.
TEST(RedrawRegion, RecordsAreReadAsTheyStand)
{
    TestSession session;
    struct {
        RGNDATAHEADER header;
        RECT rects[2];
    } record{{32, 1, 2, 32, {0, 0, 4, 3}}, {{0, 0, 4, 1}, {1, 1, 3, 3}}};
    const HRGN first = ExtCreateRegion(nullptr, sizeof record, &record);
    const HRGN second = ExtCreateRegion(nullptr, sizeof record, &record);
    OffsetRgn(first, 10, 0);
    EXPECT_EQ(TestSession::RegionBox(first).left, 10);
    EXPECT_EQ(TestSession::RegionBox(second).left, 0);
    record.rects[1].right = 4;
    const HRGN edited = ExtCreateRegion(nullptr, sizeof record, &record);
    EXPECT_EQ(TestSession::RegionPixels(edited).size(), 10u);
    EXPECT_EQ(TestSession::RegionPixels(second).size(), 8u);
    for (HRGN r : {first, second, edited})
        DeleteObject(r);
    EXPECT_EQ(session.LiveRegions(), 0);
}

struct OutlineCase {
    const char* Name;
    std::function<void(Form&, HRGN)> Change;   // given the window and its outline's handle
    int Places, Shapes, Repaints;              // what the window system is asked for
    RECT Geometry;                             // where the window is afterwards
};

void PrintTo(const OutlineCase& c, std::ostream* os)
{
    *os << c.Name;
}

class RedrawOutline : public ::testing::TestWithParam<OutlineCase> {};

// A window given an outline of the pixels it has keeps its place, cut and picture as they
// are; a different outline, also one changed in place, cuts it afresh at its next layout.
TEST_P(RedrawOutline, IsCutOnlyWhenItsPixelsChange)
{
    const OutlineCase& c = GetParam();
    TestSession session;
    Kit kit;
    auto form = Shown(kit);
    Paint(*form, kit.first, 10, 2);
    const HRGN outline = CreateRectRgn(10, 2, 13, 4);
    SetWindowRgn(form->hwnd, outline, true);
    DoEvents();
    TestSession::TakeWindowCalls();

    c.Change(*form, outline);
    form->Left = 0;                       // a layout of the window, whatever else changed

    const TestSession::WindowCalls calls = TestSession::TakeWindowCalls();
    EXPECT_EQ(calls.Places, c.Places);
    EXPECT_EQ(calls.Shapes, c.Shapes);
    EXPECT_EQ(calls.Repaints, c.Repaints);
    const RECT geometry = TestSession::NativeGeometry(*form);
    EXPECT_EQ(geometry.left, c.Geometry.left);
    EXPECT_EQ(geometry.top, c.Geometry.top);
    EXPECT_EQ(geometry.right, c.Geometry.right);
    EXPECT_EQ(geometry.bottom, c.Geometry.bottom);
    for (const auto& [x, y] : TestSession::OutlinePixels(*form))
        EXPECT_EQ(TestSession::ShownPixel(*form, x, y), TestSession::BackBufferPixel(*form, x, y)) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RedrawOutline,
    ::testing::Values(
        OutlineCase{"SamePixelsAgain",
                    [](Form& f, HRGN) { SetWindowRgn(f.hwnd, CreateRectRgn(10, 2, 13, 4), true); },
                    0, 0, 0, {10, 2, 13, 4}},
        OutlineCase{"OtherPixels",
                    [](Form& f, HRGN) { SetWindowRgn(f.hwnd, CreateRectRgn(10, 2, 12, 4), true); },
                    1, 1, 1, {10, 2, 12, 4}},
        OutlineCase{"MovedInPlace", [](Form&, HRGN outline) { OffsetRgn(outline, 5, 0); },
                    1, 0, 1, {15, 2, 18, 4}},
        OutlineCase{"JoinedInPlace",
                    [](Form&, HRGN outline) {
                        const HRGN more = CreateRectRgn(20, 2, 22, 4);
                        CombineRgn(outline, outline, more, RGN_OR);
                        DeleteObject(more);
                    },
                    1, 1, 1, {10, 2, 22, 4}}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
