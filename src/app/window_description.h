#pragma once

#include <cstddef>
#include <cstdint>

// Where the window description keeps its pictures: an image pack resource of its own, beside
// the skin's image pack (resource 1). Picture number = control index x 10 + role.
inline constexpr char16_t kDescriptionResource[] = u"TMAINFORM";
inline constexpr size_t kDescriptionControls = 18;

enum class PictureRole : uint32_t {
  Displayed = 0,  // the picture an image control shows
  Up = 1,
  Over = 2,
  Down = 3,
  Disabled = 4,
  BarBackground = 5,
  Bar = 6,
  Peak = 7,
  Decoration = 8,
};

constexpr uint32_t Bit(PictureRole role) { return uint32_t{1} << static_cast<uint32_t>(role); }

int32_t DescriptionPictureNumber(size_t controlIndex, PictureRole role);
