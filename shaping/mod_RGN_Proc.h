// The library's working operations: part regions, composition canvases and single-part
// windows. Reached through the RGN_ operations; the settings file is mod_RGN_Profile's.
#pragma once

#include "platform.h"

#include <optional>
#include <string>

// Bottom of the primary screen's work area, twips from the top of the screen.
Long MeasureScreenBottom();

// A new region of the part's outline with its top-left corner at (x, y) twips; the caller owns
// it. A part whose record holds no outline ends the program after a message.
HRGN MakePartRegion(Numeric part, Numeric x, Numeric y);
// The part's region at (x, y) joined with the region handle (when it is not 0), which is
// destroyed; the caller owns the result. The form plays no part in it.
HRGN UnionPart(Numeric handle, Numeric part, Form& form, Numeric x, Numeric y);

// Canvas windows keep their whole state in their Tag: the batch's region handle, ",", and the
// mode (1 pictures, 2 colour fill, anything else outline only).
// Stretches the window over the work area and starts an empty batch.
void PrepareCanvas(Form& form, Numeric mode);
// Adds the part at (x, y) twips to the batch.
void StampPart(Numeric part, Form& form, Numeric x, Numeric y, std::optional<Color> color);
// Paints the part's picture into the canvas's off-screen image, clipped to its outline.
void PaintOnCanvas(Numeric part, Form& form, Numeric x, Numeric y);
// Gives the window the batch's outline and image, starts an empty batch, runs pending events.
void ApplyCanvas(Form& form);

// Bits of ShapeWindow's flags.
constexpr int32_t ShapeSize = 1, ShapeOutline = 2, ShapePaint = 4;
// Shapes a whole window to one part: size, outline (with keep, joined to the one it has) and
// picture, as the flags ask. The image is cleared whatever the flags.
void ShapeWindow(Numeric part, Form& form, Numeric flags, Numeric x, Numeric y, bool keep);
// The part's fixed window size; other part numbers leave the size alone.
void SizeToPart(Numeric part, Form& form);
void ApplyPartRegion(Numeric part, Form& form, Numeric x, Numeric y, bool keep);
void PaintOnForm(Numeric part, Form& form, Numeric x, Numeric y);
