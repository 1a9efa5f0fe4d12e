#include "tools/packer/pack_preview.h"

#include <algorithm>

#include "core/png_pack.h"
#include "tools/packer/pack_check.h"

namespace {

constexpr uint32_t kBarWidth = 453;
constexpr uint32_t kBarPercent = 40;
constexpr uint32_t kStartFrameHeight = 40;

struct Placed {
  int32_t number;
  int32_t left;
  int32_t top;
};

// The visible buttons of the window description, up picture (index x 10 + 1).
constexpr Placed kUpButtons[] = {{21, 757, 89},  {41, 714, 89},  {51, 308, 216},
                                 {71, 583, 216}, {81, 398, 216}, {161, 492, 216}};
constexpr Placed kBars[] = {{10, 243, 334}, {30, 243, 359}};  // index x 10; roles 5 to 8

TPngImage Picture(TPngPack& pack, int32_t number) {
  TPngImage image;
  pack.GetImage(number, image);
  return image;
}

uint8_t Channel(const TPngImage& image, uint32_t x, uint32_t y, size_t channel) {
  if (channel == 3 && !image.HasAlpha()) return 255;
  return image.Pixel(x, y)[channel];
}

// Straight-alpha "over"; with opaque set, the picture's alpha is dropped, as the window draws
// its bar backgrounds and fills. Columns from width on are left out.
void Draw(TPngImage& window, const TPngImage& picture, int32_t left, int32_t top,
          bool opaque = false, uint32_t width = UINT32_MAX, uint32_t height = UINT32_MAX) {
  for (uint32_t y = 0; y < std::min(picture.Height(), height); ++y) {
    for (uint32_t x = 0; x < std::min(picture.Width(), width); ++x) {
      const int64_t wx = left + int64_t{x}, wy = top + int64_t{y};
      if (wx < 0 || wy < 0 || wx >= window.Width() || wy >= window.Height()) continue;
      const auto target = window.Pixel(static_cast<uint32_t>(wx), static_cast<uint32_t>(wy));
      const double a = opaque ? 1.0 : Channel(picture, x, y, 3) / 255.0;
      const double below = target[3] / 255.0 * (1 - a);
      const double out = a + below;
      for (size_t c = 0; c < 3; ++c) {
        const double mixed =
            out == 0 ? 0 : (Channel(picture, x, y, c) * a + target[c] * below) / out;
        target[c] = static_cast<uint8_t>(std::clamp(mixed + 0.5, 0.0, 255.0));
      }
      target[3] = static_cast<uint8_t>(std::clamp(out * 255 + 0.5, 0.0, 255.0));
    }
  }
}

void DrawBar(TPngImage& window, TPngPack& pictures, const Placed& bar) {
  const uint32_t filled = kBarWidth * kBarPercent / 100;
  Draw(window, Picture(pictures, bar.number + 5), bar.left, bar.top, true);
  Draw(window, Picture(pictures, bar.number + 6), bar.left, bar.top, true, filled);
  const TPngImage peak = Picture(pictures, bar.number + 7);
  const TPngImage background = Picture(pictures, bar.number + 5);
  Draw(window, peak,
       bar.left + static_cast<int32_t>(filled) - static_cast<int32_t>(peak.Width() / 2),
       bar.top +
           (static_cast<int32_t>(background.Height()) - static_cast<int32_t>(peak.Height())) / 2);
  Draw(window, Picture(pictures, bar.number + 8), bar.left, bar.top);
}

}  // namespace

std::vector<std::string> PreviewWindow(std::span<const uint8_t> skin,
                                       std::span<const uint8_t> windowPictures, TPngImage& window) {
  std::vector<std::string> defects;
  for (const std::string& defect : CheckImagePack(skin)) defects.push_back("skin: " + defect);
  for (const std::string& defect : CheckWindowPictures(windowPictures)) {
    defects.push_back("window pictures: " + defect);
  }
  if (!defects.empty()) return defects;
  TPngPack images, pictures;
  images.Open(skin);
  pictures.Open(windowPictures);
  window = Picture(images, -1);
  for (const Placed& button : kUpButtons) {
    Draw(window, Picture(pictures, button.number), button.left, button.top);
  }
  Draw(window, Picture(images, 51), 717, 323);
  Draw(window, Picture(images, 54), 375, 406, false, UINT32_MAX, kStartFrameHeight);
  for (const Placed& bar : kBars) DrawBar(window, pictures, bar);
  return {};
}
