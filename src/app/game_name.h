#pragma once

#include <string>

#include "core/name_resource.h"

// The game's name as the player reads it: the window's caption (and so the taskbar button's),
// the desktop shortcut's description and the second launcher's message. The name forgebox
// stamped (kGameNameResource) when the executable carries a fit one, else kDefaultGameName.
std::u16string GameName();
