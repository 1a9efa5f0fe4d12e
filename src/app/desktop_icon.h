#pragma once

#include <string>

// Writes the desktop shortcut linkName.lnk to target, with its working folder and description,
// and the target as its icon. Nothing is made for an empty link name. Raises the assertion
// error "Assertion failure (Misc, line 34)" when the icon cannot be set; nothing is saved then.
void CreateDesktopIcon(const std::u16string& target, const std::u16string& linkName,
                       const std::u16string& workingFolder, const std::u16string& description);
