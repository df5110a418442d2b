// Back buffers: what a drawing leaves, a Cls, a clip and a copy between buffers.
#include "platform.h"
#include "core_support.h"
#include "testing.h"

#include <gtest/gtest.h>

using core_support::Plain;
using core_support::tinyXpm;

// A back buffer forgets on Cls and holds only what was drawn, clipped to the selected region.
TEST(SurfaceTest, PaintPictureClsAndClip)
{
    TestSession session;
    Plain form;
    form.Load();
    form.BackColor = RGB(0, 0, 0);
    const Picture picture(tinyXpm);
    form.PaintPicture(picture, 150, 30);  // 15 twips per pixel: pixel (10, 2)
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(255, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 12, 3), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 11, 3), RGB(255, 255, 255));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 9, 2), RGB(0, 0, 0));
    form.Cls();
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(0, 0, 0));

    const HRGN clip = CreateRectRgn(11, 2, 12, 3);
    SelectClipRgn(form.hdc, clip);
    DeleteObject(clip);                   // the buffer keeps its own copy
    form.PaintPicture(picture, 150, 30);
    SelectClipRgn(form.hdc, 0);
    EXPECT_EQ(TestSession::BackBufferPixel(form, 10, 2), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 11, 2), RGB(0, 255, 0));
    EXPECT_EQ(session.LiveRegions(), 0);
}

// BitBlt copies a rectangle, and what the source never drew arrives as its background colour.
TEST(SurfaceTest, BitBltCopiesDrawnPixelsAndBackground)
{
    TestSession session;
    Plain form;
    form.Load();
    form.BackColor = RGB(1, 2, 3);
    auto* work = static_cast<PictureBox*>(form.Controls.Add("PictureBox", "Work"));
    ASSERT_NE(work, nullptr);
    EXPECT_EQ(form.Controls.Add("PictureBox", "Work"), nullptr);
    EXPECT_EQ(form.Controls("Work"), work);
    work->BackColor = RGB(0, 0, 0);
    work->PaintPicture(Picture(tinyXpm), 1500, 0);            // pixel (100, 0)
    ASSERT_TRUE(BitBlt(form.hdc, 99, 0, 5, 2, work->hdc, 99, 0, SRCCOPY));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 99, 0), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 100, 0), RGB(255, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 102, 1), RGB(0, 0, 0));
    EXPECT_EQ(TestSession::BackBufferPixel(form, 104, 0), RGB(1, 2, 3));
}
