#pragma once

#include <string>

// The launcher's own folder, which is the game folder: data.dat and the game executable's folder
// are found from it. By default the folder of the running executable; a host that runs the
// engine for another folder (the command-line runner, tests) names that folder instead, before
// any worker starts. Ends with a separator.
std::u16string LauncherFolder();
void SetLauncherFolder(std::u16string folder);
