// The version box.
#include "frm_Version.h"

#include "ball_icon.xpm"

// Builds the version box in two steps: the constructor sets the window's frame, size and icon, and
// Design fills it with a picture, labels, an etched line and an OK button. Design creates each
// control through AddControl, then positions it with Place or Draw. The window and its picture
// share the one image that BallIcon holds.
FormRef<frm_VersionForm> frm_Version;

const Picture& BallIcon()
{
    // Built on the first call and kept until the program ends, so the addresses handed out as icon
    // and picture stay valid.
    static const Picture icon(ball_icon_xpm);
    return icon;
}

frm_VersionForm::frm_VersionForm() : Form("frm_Version")
{
    Caption = "バージョン情報";
    Style.Border = FormBorder::FixedDialog;
    Style.ShowInTaskbar = false;
    Style.CentreOnScreen = true;
    // Design's coordinates are measured against this size: the OK button ends at 3075 + 795 =
    // 3870, 75 short of the right edge.
    Style.ScaleWidth = 3945;
    Style.ScaleHeight = 1125;
    Style.Icon = &BallIcon();
}

namespace {

// Every load starts from an empty control list, so the names below never clash.
template <class T>
T& AddControl(Form& form, const char* type, const char* name)
{
    // The cast is unchecked, so T must be the class that the type string names.
    return static_cast<T&>(*form.Controls.Add(type, name));
}

void Place(Control& control, Single left, Single top, Single width, Single height)
{
    control.Left = left;
    control.Top = top;
    control.Width = width;
    control.Height = height;
}

// Takes two end points, not a corner and a size as Place does; equal y1 and y2 give a level line.
void Draw(Line& line, Single x1, Single y1, Single x2, Single y2, Color color, int width)
{
    line.X1 = x1;
    line.Y1 = y1;
    line.X2 = x2;
    line.Y2 = y2;
    line.BorderColor = color;
    line.BorderWidth = width;
}

constexpr Color White = RGB(255, 255, 255);
constexpr int JapaneseCharset = 128;
constexpr Color DefaultLineColor = -1;

} // namespace

void frm_VersionForm::Design()
{
    auto& image1 = AddControl<Image>(*this, "Image", "Image1");
    Place(image1, 180, 240, 480, 480);
    image1.Picture = &BallIcon();

    auto& label3 = AddControl<Label>(*this, "Label", "Label3");
    Place(label3, 765, 180, 2190, 285);
    label3.Caption = "ピコラン";
    label3.Font = {"ＭＳ Ｐ明朝", 9, true, JapaneseCharset};

    auto& label2 = AddControl<Label>(*this, "Label", "Label2");
    Place(label2, 1515, 525, 1515, 285);
    // The literals are joined at compile time, so the macro must expand to a string literal.
    label2.Caption = "Version " PICORAN_VERSION;
    label2.Font = {"Times New Roman", 9.75f, true, 0};

    auto& command1 = AddControl<CommandButton>(*this, "CommandButton", "Command1");
    Place(command1, 3075, 120, 795, 345);
    command1.Caption = "OK";
    command1.Default = true;
    command1.TabIndex = 0;
    command1.Click = [this] { Unload(*this); };

    // A white line with a double-width line 15 twips under it reads as an etched groove; all
    // three overshoot both edges so the groove has no visible ends.
    Draw(AddControl<Line>(*this, "Line", "Line1(2)"), -135, 870, 10330, 870, White, 1);
    Draw(AddControl<Line>(*this, "Line", "Line1(3)"), -45, 885, 10330, 885, DefaultLineColor, 2);
    Draw(AddControl<Line>(*this, "Line", "Line1(4)"), -60, 870, 10330, 870, White, 1);

    auto& label1 = AddControl<Label>(*this, "Label", "Label1");
    Place(label1, 780, 930, 2775, 225);
    label1.Caption = "Copyright (C) " PICORAN_AUTHOR;
}
