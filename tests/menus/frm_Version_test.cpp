// The version box: its window, its controls, and how it closes.
#include "frmMenu.h"
#include "frm_Version.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <stdexcept>
#include <string>

namespace {

bool IsLoaded(const std::string& name)
{
    for (Form* form : Forms())
        if (form->Name == name) return true;
    return false;
}

template <class T>
T& ControlOf(Form& form, const std::string& name)
{
    Control* control = form.Controls(name);
    if (!control) throw std::runtime_error("no control " + name);
    T* typed = dynamic_cast<T*>(control);
    if (!typed) throw std::runtime_error(name + " has the wrong kind");
    return *typed;
}

class frm_VersionTest : public ::testing::Test {
protected:
    // Opens the box as the menu's version command does and runs inspect while it is shown.
    void OpenBox(const std::function<void(Form&)>& inspect)
    {
        session.OnModal = [&](Form& form) {
            ++opened;
            ASSERT_EQ(form.Name, "frm_Version");
            inspect(form);
        };
        frmMenu->mver.Click();
    }

    TestSession session;
    int opened = 0;
};

// The box is a centred fixed dialog, out of the taskbar, captioned バージョン情報, with a
// client area of 3945 by 1125 twips and the ball as its icon.
TEST_F(frm_VersionTest, WindowIsACentredFixedDialog)
{
    OpenBox([](Form& form) {
        EXPECT_EQ(std::string(form.Caption), "バージョン情報");
        EXPECT_TRUE(form.Visible);
        EXPECT_EQ(form.Style.Border, FormBorder::FixedDialog);
        EXPECT_FALSE(form.Style.ShowInTaskbar);
        EXPECT_TRUE(form.Style.CentreOnScreen);
        EXPECT_EQ(form.Style.ScaleWidth, 3945);
        EXPECT_EQ(form.Style.ScaleHeight, 1125);
        EXPECT_EQ(form.Style.Icon, &BallIcon());

        // 3945 × 1125 twips at 15 twips per pixel, in the middle of the 1024 × 728 work area
        // give or take the window frame, whose title bar is 22 pixels high.
        RECT native = TestSession::NativeGeometry(form);
        EXPECT_EQ(native.right - native.left, 263);
        EXPECT_EQ(native.bottom - native.top, 75);
        EXPECT_NEAR((native.left + native.right) / 2.0, 512, 4.0);
        EXPECT_NEAR((native.top + native.bottom) / 2.0, 364, 24.0);
    });
    EXPECT_EQ(opened, 1);
}

// Each label sits at its place and size with its text and font.
TEST_F(frm_VersionTest, LabelsCarryTheirTextsAndFonts)
{
    struct Case {
        const char* Name;
        Single Left, Top, Width, Height;
        const char* Caption;
        FontSpec Font;
    };
    const Case cases[] = {
        {"Label3", 765, 180, 2190, 285, "ピコラン", {"ＭＳ Ｐ明朝", 9, true, 128}},
        {"Label2", 1515, 525, 1515, 285, "Version 1.0.0", {"Times New Roman", 9.75f, true, 0}},
        {"Label1", 780, 930, 2775, 225, nullptr, {"", 9, false, 0}},
    };
    OpenBox([&](Form& form) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            auto& label = ControlOf<Label>(form, c.Name);
            EXPECT_EQ(Single(label.Left), c.Left);
            EXPECT_EQ(Single(label.Top), c.Top);
            EXPECT_EQ(Single(label.Width), c.Width);
            EXPECT_EQ(Single(label.Height), c.Height);
            if (c.Caption)
                EXPECT_EQ(label.Caption, c.Caption);
            else
                EXPECT_FALSE(label.Caption.empty());   // the maker's notice
            EXPECT_EQ(label.Font.Name, c.Font.Name);
            EXPECT_EQ(label.Font.Size, c.Font.Size);
            EXPECT_EQ(label.Font.Bold, c.Font.Bold);
            EXPECT_EQ(label.Font.Charset, c.Font.Charset);
        }
    });
}

// The picture shows the box's icon, and OK is the default button, first in the tab order and
// not a cancel button.
TEST_F(frm_VersionTest, ImageAndDefaultButton)
{
    OpenBox([](Form& form) {
        auto& image = ControlOf<Image>(form, "Image1");
        EXPECT_EQ(Single(image.Left), 180);
        EXPECT_EQ(Single(image.Top), 240);
        EXPECT_EQ(Single(image.Width), 480);
        EXPECT_EQ(Single(image.Height), 480);
        EXPECT_EQ(image.Picture, &BallIcon());

        auto& ok = ControlOf<CommandButton>(form, "Command1");
        EXPECT_EQ(Single(ok.Left), 3075);
        EXPECT_EQ(Single(ok.Top), 120);
        EXPECT_EQ(Single(ok.Width), 795);
        EXPECT_EQ(Single(ok.Height), 345);
        EXPECT_EQ(ok.Caption, "OK");
        EXPECT_TRUE(ok.Default);
        EXPECT_FALSE(ok.Cancel);
        EXPECT_EQ(ok.TabIndex, 0);
        EXPECT_TRUE(bool(ok.Click));
    });
}

// The three lines form the etched separator across the whole box, and the box holds no other
// control.
TEST_F(frm_VersionTest, EtchedSeparatorLines)
{
    struct Case {
        const char* Name;
        Single X1, Y1, X2, Y2;
        Color BorderColor;
        int BorderWidth;
    };
    const Case cases[] = {
        {"Line1(2)", -135, 870, 10330, 870, RGB(255, 255, 255), 1},
        {"Line1(3)", -45, 885, 10330, 885, -1, 2},
        {"Line1(4)", -60, 870, 10330, 870, RGB(255, 255, 255), 1},
    };
    OpenBox([&](Form& form) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.Name);
            auto& line = ControlOf<Line>(form, c.Name);
            EXPECT_EQ(line.X1, c.X1);
            EXPECT_EQ(line.Y1, c.Y1);
            EXPECT_EQ(line.X2, c.X2);
            EXPECT_EQ(line.Y2, c.Y2);
            EXPECT_EQ(line.BorderColor, c.BorderColor);
            EXPECT_EQ(line.BorderWidth, c.BorderWidth);
        }
        EXPECT_EQ(form.Controls.Count(), 8);
    });
}

// Whether closed by OK or by the title bar's close button, the box is unloaded, the command
// returns, and the next opening shows a freshly loaded box.
TEST_F(frm_VersionTest, EachOpeningIsFresh)
{
    struct Case {
        const char* Name;
        bool PressOk;                     // false: leave it to the title bar's close button
    };
    const Case cases[] = {{"OK button", true}, {"close button", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (int round = 0; round < 2; ++round) {
            opened = 0;
            OpenBox([&](Form& form) {
                auto& notice = ControlOf<Label>(form, "Label1");
                EXPECT_NE(notice.Caption, "scribbled on") << "the box was not loaded afresh";
                notice.Caption = "scribbled on";
                if (c.PressOk) {
                    ControlOf<CommandButton>(form, "Command1").Click();
                    EXPECT_FALSE(form.Loaded());
                    EXPECT_FALSE(IsLoaded("frm_Version"));
                }
            });
            EXPECT_EQ(opened, 1);
            EXPECT_FALSE(IsLoaded("frm_Version"));
            EXPECT_TRUE(IsLoaded("frmMenu"));
        }
    }
}

// The ball icon is 32 by 32 in the four colours of a shaded white ball with a black rim,
// transparent at its corners, with a black shadow as its lowest drawn row.
TEST(BallIconTest, ShadedBallWithShadow)
{
    TestSession session;
    const Picture& icon = BallIcon();
    ASSERT_EQ(icon.PixelWidth(), 32);
    ASSERT_EQ(icon.PixelHeight(), 32);

    const std::set<Color> palette = {RGB(255, 255, 255), RGB(192, 192, 192),
                                     RGB(128, 128, 128), RGB(0, 0, 0)};
    std::set<Color> used;
    int lowestRow = -1;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            Color c = icon.Pixel(x, y);
            if (c == -1) continue;
            used.insert(c);
            lowestRow = y;
        }
    EXPECT_EQ(used, palette);
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
        EXPECT_EQ(icon.Pixel(x, y), -1) << x << "," << y;
    ASSERT_GE(lowestRow, 0);
    for (int x = 0; x < 32; ++x) {
        Color c = icon.Pixel(x, lowestRow);
        EXPECT_TRUE(c == -1 || c == RGB(0, 0, 0)) << "x " << x;
    }
    // The middle column runs from transparent through the white top to the grey underside.
    std::set<Color> middle;
    for (int y = 0; y < 32; ++y) middle.insert(icon.Pixel(16, y));
    EXPECT_TRUE(middle.count(RGB(255, 255, 255)) && middle.count(RGB(128, 128, 128)));
}

} // namespace
