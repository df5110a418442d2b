// Part regions, composition canvases and single-part windows.
#include "mod_RGN_Proc.h"

#include "frm_RGN_Picture.h"
#include "mod_RGN_Data.h"

#include <charconv>
#include <cmath>

namespace {

constexpr int32_t UserPartBase = 10000;
constexpr const char* WorkPictureName = "WorkPicture";

void EnsureShapesLoaded()
{
    if (!ShapesLoaded) {
        LoadShapes();
        ShapesLoaded = true;
    }
}

// Pixels from twips along each axis, by the program's one rule.
int32_t PixelsX(Numeric twips) { return TwipsToPixelsX(twips.Value()).Value(); }
int32_t PixelsY(Numeric twips) { return TwipsToPixelsY(twips.Value()).Value(); }

// A region from one record; the whole record is one block of bytes to the constructor.
template <class Record>
HRGN RegionFromRecord(const Record& record)
{
    static const XFORM identity = {1, 0, 0, 1, 0, 0};
    const Long bytes = Long(static_cast<int32_t>(record.rdh.nRgnSize))
                     + Long(static_cast<int32_t>(record.rdh.dwSize));
    return ExtCreateRegion(&identity, static_cast<uint32_t>(bytes.Value()), &record);
}

// The two pieces of a canvas's Tag around its first ",": the batch's region handle and the
// mode. A Tag without "," belongs to a window that was never prepared.
struct CanvasState {
    std::string HandleText;
    std::string ModeText;
};

std::optional<CanvasState> ReadCanvasState(Form& form)
{
    const std::string tag = form.Tag;
    const size_t comma = tag.find(',');
    if (comma == std::string::npos)
        return std::nullopt;
    return CanvasState{tag.substr(0, comma), tag.substr(comma + 1)};
}

// Decimal text of a number: whole numbers without a fraction. Written without the locale, so
// that a decimal comma can never be mistaken for the Tag's separator.
std::string NumberText(double value)
{
    if (value == 0)
        return "0";
    char text[40];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

PictureBox* WorkPictureOf(Form& form)
{
    return dynamic_cast<PictureBox*>(form.Controls(WorkPictureName));
}

} // namespace

Long MeasureScreenBottom()
{
    // The work area is a full-screen client area plus the caption it leaves out.
    const double twipsPerPixel = Screen.TwipsPerPixelY();
    const Long pixels = Long(GetSystemMetrics(SM_CYFULLSCREEN)) + Long(GetSystemMetrics(SM_CYCAPTION));
    return CLng(static_cast<double>(pixels) * twipsPerPixel);
}

// ---------------------------------------------------------------------------------------------
// Part regions
// ---------------------------------------------------------------------------------------------

HRGN MakePartRegion(Numeric part, Numeric x, Numeric y)
{
    HRGN region = 0;
    if (part.Value() >= UserPartBase)
        region = RegionFromRecord(UserShapeTable(CLng(part.Value() - UserPartBase)));
    else
        region = RegionFromRecord(ShapeTable(CLng(part.Value())));

    // An empty record (no part there, or the table not loaded yet) leaves nothing sensible to
    // draw with; the program cannot go on without its outlines.
    if (region == 0) {
        MsgBox("It failed in reading of region data.", vbOKOnly);
        End(1);
    }
    if (x.Value() != 0 || y.Value() != 0)
        OffsetRgn(region, PixelsX(x), PixelsY(y));
    return region;
}

HRGN UnionPart(Numeric handle, Numeric part, Form& /*form*/, Numeric x, Numeric y)
{
    const HRGN fresh = MakePartRegion(part, x, y);
    if (handle.Value() != 0) {
        const HRGN old = CLng(handle.Value());
        CombineRgn(fresh, old, fresh, RGN_OR);
        DeleteObject(old);
    }
    return fresh;
}

// ---------------------------------------------------------------------------------------------
// Composition canvas
// ---------------------------------------------------------------------------------------------

void PrepareCanvas(Form& form, Numeric mode)
{
    EnsureShapesLoaded();

    // A batch still pending from an earlier preparation is dropped; its region is the
    // canvas's own and would otherwise outlive every handle to it.
    if (const auto state = ReadCanvasState(form); state && WorkPictureOf(form)) {
        const double pending = Val(state->HandleText);
        if (pending != 0)
            DeleteObject(CLng(pending));
    }

    form.Tag = "0," + NumberText(mode.Value());
    form.Left = 0;
    form.Top = 0;
    form.AutoRedraw = true;
    form.Width = Screen.Width();
    form.Height = static_cast<Single>(MeasureScreenBottom());
    form.Cls();

    // The first preparation creates the off-screen picture; later ones find it by its name.
    Control* control = form.Controls.Add("PictureBox", WorkPictureName);
    if (control == nullptr)
        control = form.Controls(WorkPictureName);
    auto* work = dynamic_cast<PictureBox*>(control);
    if (work == nullptr)
        return;

    // Borderless and as large as the canvas, so that its pixels line up with the window's
    // and a commit copies between identical coordinates; it lies wholly off to the left.
    work->BorderStyle = 0;
    work->AutoRedraw = true;
    work->Width = Screen.Width();
    work->Height = static_cast<Single>(MeasureScreenBottom());
    work->Left = -static_cast<Single>(work->Width);
    work->Appearance = 0;
    work->BackColor = 0;
    work->Visible = true;
    work->Container = &form;
    work->Cls();
}

void StampPart(Numeric part, Form& form, Numeric x, Numeric y, std::optional<Color> color)
{
    const auto state = ReadCanvasState(form);
    if (!state)
        return;

    const double handle = Val(state->HandleText);
    const HRGN fresh = UnionPart(handle, part, form, x, y);

    const double mode = Val(state->ModeText);
    PictureBox* work = WorkPictureOf(form);
    if (mode == 1 && work != nullptr) {
        // The batch's first stamp starts from a black image; later ones paint over it.
        if (handle == 0)
            work->Cls();
        PaintOnCanvas(part, form, x, y);
    }

    // The mode as the Tag now spells it is the mode read above: its text is written back as
    // the shortest one that reads as the same number.
    form.Tag = CStr(fresh) + "," + NumberText(mode);

    if (mode == 2 && work != nullptr) {
        const LOGBRUSH style = {BS_SOLID, color.value_or(form.BackColor), 0};
        const HBRUSH brush = CreateBrushIndirect(&style);
        // The part's own region, not the batch's: only this part is filled.
        const HRGN region = MakePartRegion(part, x, y);
        FillRgn(work->hdc, region, brush);
        DeleteObject(brush);
        DeleteObject(region);
    }
}

void PaintOnCanvas(Numeric part, Form& form, Numeric x, Numeric y)
{
    PictureBox* work = WorkPictureOf(form);
    if (work == nullptr)
        return;
    const HRGN clip = MakePartRegion(part, 0, 0);
    OffsetRgn(clip, PixelsX(x), PixelsY(y));
    // Only the outline's pixels may change: the picture's background must never show.
    SelectClipRgn(work->hdc, clip);
    work->PaintPicture(frm_RGN_Picture::pPicture(CLng(part.Value())),
                       static_cast<Single>(x.Value()), static_cast<Single>(y.Value()), SRCCOPY);
    SelectClipRgn(work->hdc, 0);
    DeleteObject(clip);
}

void ApplyCanvas(Form& form)
{
    const auto state = ReadCanvasState(form);
    if (!state)
        return;

    const HRGN handle = CLng(Val(state->HandleText));
    RECT box = {0, 0, 0, 0};
    if (handle != 0)
        GetRgnBox(handle, &box);

    const bool taken = SetWindowRgn(form.hwnd, handle, true) != 0;

    const double mode = Val(state->ModeText);
    if (mode == 1 || mode == 2) {
        form.Cls();
        // Only the parts' bounding box holds anything; the rest of the canvas is never copied.
        if (PictureBox* work = WorkPictureOf(form))
            BitBlt(form.hdc, box.left, box.top, (Long(box.right) - Long(box.left)).Value(),
                   (Long(box.bottom) - Long(box.top)).Value(), work->hdc, box.left, box.top,
                   SRCCOPY);
    }

    // A refused outline is still ours to free; an accepted one is the window's now.
    if (!taken && handle != 0)
        DeleteObject(handle);

    form.Tag = "0," + state->ModeText;
    DoEvents();
}

// ---------------------------------------------------------------------------------------------
// Single-part windows
// ---------------------------------------------------------------------------------------------

void ShapeWindow(Numeric part, Form& form, Numeric flags, Numeric x, Numeric y, bool keep)
{
    EnsureShapesLoaded();
    if (!form.AutoRedraw())
        form.AutoRedraw = true;

    const int32_t steps = CLng(flags.Value()).Value();
    if (steps & ShapeSize)
        SizeToPart(part, form);
    // The outline goes first, so that the cleared and repainted image appears inside it.
    if (steps & ShapeOutline)
        ApplyPartRegion(part, form, x, y, keep);
    form.Cls();
    if (steps & ShapePaint)
        PaintOnForm(part, form, x, y);
}

void SizeToPart(Numeric part, Form& form)
{
    const double number = part.Value();
    if (number < 0 || number >= PartSizeCount || number != std::floor(number))
        return;
    const PartSize& size = PartWindowSize[static_cast<int>(number)];
    form.Height = size.Height;
    form.Width = size.Width;
}

void ApplyPartRegion(Numeric part, Form& form, Numeric x, Numeric y, bool keep)
{
    const HRGN region = MakePartRegion(part, x, y);
    if (keep) {
        const HRGN kept = CreateRectRgn(0, 0, 0, 0);
        // A window without an outline leaves this empty, not its whole rectangle.
        GetWindowRgn(form.hwnd, kept);
        CombineRgn(region, kept, region, RGN_OR);
        DeleteObject(kept);
    }
    if (SetWindowRgn(form.hwnd, region, true) == 0) {
        DeleteObject(region);
        MsgBox("It failed in plastic surgery of a window.", vbOKOnly);
        End(1);
    }
}

void PaintOnForm(Numeric part, Form& form, Numeric x, Numeric y)
{
    const HRGN clip = MakePartRegion(part, 0, 0);
    OffsetRgn(clip, PixelsX(x), PixelsY(y));
    SelectClipRgn(form.hdc, clip);
    form.PaintPicture(frm_RGN_Picture::pPicture(CLng(part.Value())),
                      static_cast<Single>(x.Value()), static_cast<Single>(y.Value()), SRCCOPY);
    SelectClipRgn(form.hdc, 0);
    DeleteObject(clip);
}
