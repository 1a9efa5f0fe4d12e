#pragma once

#include <string>

#include "app/game_name.h"

// One launcher per game folder: two at once would deliver into the same files. The name of the
// system-wide lock a launcher holds for its folder: the same for every spelling of the folder
// Windows takes as the same (letter case of ASCII letters, "/" or "\", a trailing separator),
// different for different folders, and free of "\" after its namespace, as lock names must be.
std::u16string FolderLockName(const std::u16string& folder);

// The box a second launcher in the same folder shows before it ends.
inline constexpr char16_t kAlreadyRunningCaption[] = u"Already running";
inline std::u16string AlreadyRunningText() {
  return GameName() + u" is already running in this game folder.";
}
