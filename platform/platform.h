// Picoran's form runtime: windows with properties and events, a timer, menus, message boxes,
// the event pump, screen and program facts, and the window-system, drawing and system
// functions the shaping library calls. The headers below are the whole contract of the layer,
// one concern each; the rest of the game includes this one and never sees the toolkit
// underneath.
#pragma once

#include "contract/numbers.h"     // Long, Single, the conversions and number texts, Table
#include "contract/property.h"    // Property: a field backed by its window
#include "contract/pictures.h"    // Color, Picture, Surface (persistent images)
#include "contract/controls.h"    // Menu and the child controls of a form
#include "contract/forms.h"       // Form, Forms, Unload, FormRef
#include "contract/events.h"      // Timer, DoEvents, MsgBox, End
#include "contract/program.h"     // Screen, App, the one-game claim, RunProgram
#include "contract/settings.h"    // the settings file's folders and the INI profile functions
#include "contract/gdi.h"         // regions, brushes, drawing contexts and window calls
