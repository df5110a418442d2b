// The public operations: most hand their arguments to mod_RGN_Proc as they came; the pixel
// units and the window utilities are worked out here. Nothing is kept between calls.
#include "mod_RGN_UserFunction.h"

#include "mod_RGN_Proc.h"
#include "mod_RGN_Profile.h"

namespace {

// Sleep takes no negative time: a negative wait would otherwise wrap to a sleep of weeks.
uint32_t Milliseconds(Numeric ms)
{
    const Long whole = CLng(ms.Value());
    return whole.Value() < 0 ? 0 : static_cast<uint32_t>(whole.Value());
}

} // namespace

void RGN_SetShape(Numeric Part, Form& Form, bool Paint)
{
    ShapeWindow(Part, Form, Paint ? ShapeSize | ShapeOutline | ShapePaint
                                  : ShapeSize | ShapeOutline, 0, 0, false);
}

void RGN_BeginCanvas(Form& Form, Numeric Mode)
{
    PrepareCanvas(Form, Mode);
}

void RGN_AddPart(Numeric Part, Form& Form, Numeric X, Numeric Y, std::optional<Color> Color)
{
    StampPart(Part, Form, X, Y, Color);
}

void RGN_Commit(Form& Form)
{
    ApplyCanvas(Form);
}

Long RGN_ScreenBottom()
{
    return MeasureScreenBottom();
}

void RGN_TopMost(Form& Form)
{
    // No flag forbids showing or activating: a window only loaded and prepared appears here.
    SetWindowPos(Form.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_SHOWWINDOW);
}

void RGN_Wait(Numeric Ms)
{
    DoEvents();
    Sleep(Milliseconds(Ms));
}

std::string RGN_GetIni(const std::string& Section, const std::string& Key)
{
    return ReadProfile(Section, Key);
}

void RGN_PutIni(const std::string& Section, const std::string& Key, const std::string& Value)
{
    WriteProfile(Section, Key, Value);
}

void RGN_UnloadOthers(const std::string& Name)
{
    // The list is taken once: unloading changes Forms, and an unload handler may close
    // other windows of the list itself, which are then left alone.
    const std::vector<Form*> loaded = Forms();
    for (Form* form : loaded)
        if (form->Name != Name && form->Loaded())
            Unload(*form);
}

Long RGN_TwipToPixX(Numeric Value)
{
    return TwipsToPixelsX(Value.Value());
}

Long RGN_PixToTwipX(Numeric Value)
{
    return CLng(Value.Value() * static_cast<double>(Screen.TwipsPerPixelX()));
}

Long RGN_PixToTwipY(Numeric Value)
{
    return CLng(Value.Value() * static_cast<double>(Screen.TwipsPerPixelY()));
}
