// The picture store: one picture for each built-in part, never shown on its own.
#pragma once

#include "platform.h"

namespace frm_RGN_Picture {

// The picture of part 0 to 6, built on first use and kept for the whole run; any other index
// is the runtime's subscript error.
const Picture& pPicture(Long index);

} // namespace frm_RGN_Picture
