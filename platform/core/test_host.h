// What the offscreen test host reads of the core beyond the seam every host sees, and how a
// test's run starts and ends. No desktop host makes these calls, and the build fails when one
// includes this header.
#pragma once

#include "host.h"

#include <optional>
#include <string>

namespace rt {

// Tells the host what handlers changed, at once.
void FlushLayouts();
// Frees the forms unloaded meanwhile, once no handler runs.
void FreeRetired();
// A run starts afresh: no handler, tick or box in progress, no pixels counted.
void BeginRun();
// Unloads every form and frees every window, timer state and object as the run ends.
void EndRun();
// Regions and brushes alive.
int LiveRegions();
int LiveBrushes();
// A region's pixels; none for a handle that is no region.
const PixelRegion* RegionPixels(HRGN region);
// The region of the form's outline, 0 when it has none.
HRGN OutlineOf(const Form& form);
// The colour of a surface's back buffer at a pixel, once every drawing is in; none without a
// back buffer.
std::optional<Color> BackBufferColor(Surface& surface, int x, int y);
// Pixels the runtime has touched in back buffers and repaints since the last call.
long long TakePixelsTouched();
// The enabled timers due by the clock time, by their handlers' names and with their intervals;
// "" when none is.
std::string TimersDueBy(double time);

} // namespace rt
