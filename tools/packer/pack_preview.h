#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/png_image.h"

// The launcher window as a player sees it once an update is over, composed natively from a
// skin's two packs: the background, every visible button in its up state (the start button's
// first frame), both bars at 40 %. Text is left out: the launcher draws it with the system's
// fonts. Both packs are checked first; their defects are returned and nothing is composed.
std::vector<std::string> PreviewWindow(std::span<const uint8_t> skin,
                                       std::span<const uint8_t> windowPictures, TPngImage& window);
