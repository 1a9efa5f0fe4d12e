#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Checks a pack's stored bytes the way the launcher will read them: the seal and table as
// TPngPack reads them, then every image the window asks for, decoded by the launcher's PNG
// reader and compared with the size (and alpha) the window needs. Each defect is one line of
// text; none means the launcher can use the pack.

// The skin's image pack (RCDATA 1): -1, then 50 to 55 and 150 to 155 (the two languages).
std::vector<std::string> CheckImagePack(std::span<const uint8_t> stored);
// The window description's pictures (RCDATA "TMAINFORM"): control index x 10 + role.
std::vector<std::string> CheckWindowPictures(std::span<const uint8_t> stored);
