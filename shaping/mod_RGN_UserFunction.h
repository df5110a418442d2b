// The shaping library's public operations: windows cut to the outlines of parts, composition
// canvases, screen units, the settings file and a few window utilities. Everything outside
// the library reaches it through these thirteen operations.
#pragma once

#include "platform.h"

#include <optional>
#include <string>

// Sizes the window to the part, cuts its outline to the part and, with Paint, paints it.
void RGN_SetShape(Numeric Part, Form& Form, bool Paint);
// Turns the window into an empty canvas over the work area (mode 1 pictures, 2 colour fill,
// any other value outline only). The window is neither shown nor hidden.
void RGN_BeginCanvas(Form& Form, Numeric Mode);
// Adds a part at (X, Y) twips to the canvas's pending batch.
void RGN_AddPart(Numeric Part, Form& Form, Numeric X, Numeric Y,
                 std::optional<Color> Color = std::nullopt);
// Shows the batch: the window's outline and image become exactly the parts stamped since the
// last commit. Pending events run before it returns.
void RGN_Commit(Form& Form);
// Bottom of the primary screen's work area, twips from the top of the screen.
Long RGN_ScreenBottom();
// Shows the window at the top of the top-most band.
void RGN_TopMost(Form& Form);
// Runs pending events, then sleeps that many milliseconds.
void RGN_Wait(Numeric Ms);
// A value of the settings file, trimmed of spaces; empty when there is none.
std::string RGN_GetIni(const std::string& Section, const std::string& Key);
// Stores a value in the settings file; a failed write leaves its reason in LastProfileError.
void RGN_PutIni(const std::string& Section, const std::string& Key, const std::string& Value);
// Unloads every loaded window whose name is not Name.
void RGN_UnloadOthers(const std::string& Name);
// Twips to whole pixels, horizontally: both made whole (half to even), remainder dropped.
Long RGN_TwipToPixX(Numeric Value);
// Pixels to twips: the product rounded half to even.
Long RGN_PixToTwipX(Numeric Value);
Long RGN_PixToTwipY(Numeric Value);
