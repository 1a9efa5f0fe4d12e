#pragma once

// The game's name as the player reads it: the window's caption, the desktop shortcut's
// description and the second launcher's message.
inline constexpr char16_t kGameName[] = u"Valdren World";
