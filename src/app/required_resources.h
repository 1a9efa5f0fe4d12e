#pragma once

#include <string>

#include "core/png_pack.h"
#include "toolkit/resources.h"

// The resources the launcher cannot run without, and how it stops when one is missing or
// damaged. Window thread, while the windows are made.

// Fills the process-wide settings (LoadSettings). Without them: the "No settings" box, then
// Exception("No resource!"), which the message loop shows as its error box.
void LoadLauncherSettings(const std::u16string& launcher_folder);
// The box and the error of a launcher without settings, for a caller that read them itself.
[[noreturn]] void RefuseMissingSettings();

// Loads the pack; a missing or damaged one ends the process at once with exit code 1 and no
// message: a skin changed by even one byte is not shown.
void LoadPackOrExit(TPngPack& pack, const ResourceId& resource);
