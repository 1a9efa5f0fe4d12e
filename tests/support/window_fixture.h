#pragma once

// What a launcher executable carries, for hosting the whole window on the headless backend:
// the string table of resources/string_table.txt, a small skin of the description's sizes
// (image pack and description pictures), font bytes and stamped settings.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/window_description.h"
#include "core/png_pack_builder.h"
#include "core/settings_resource.h"
#include "os/unicode.h"
#include "support/png_fixtures.h"
#include "toolkit/headless/resource_table.h"

// The string table as the build makes it from the same file.
inline std::map<unsigned, std::u16string> StringTable() {
  std::map<unsigned, std::u16string> table;
  std::ifstream file(std::string(LAUNCHER_SOURCE_DIR) + "/resources/string_table.txt");
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    std::string text;
    for (size_t i = space + 1; i < line.size(); ++i) {
      const bool line_break = line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n';
      text += line_break ? '\n' : line[i];
      if (line_break) ++i;
    }
    table[static_cast<unsigned>(std::stoul(line.substr(0, space)))] = os::Utf8ToUtf16(text);
  }
  return table;
}

// A skin picture: a pattern with a colour per seed, fully opaque except a one-pixel clear
// border (alpha 0), so that the region step has pixels to cut.
inline TPngImage SkinPicture(uint32_t width, uint32_t height, uint8_t seed,
                             bool clearBorder = true) {
  TPngImage image = PatternImage(width, height, true, seed);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      auto pixel = image.Pixel(x, y);
      pixel[0] = static_cast<uint8_t>(std::min<unsigned>(pixel[0], 250));
      const bool border = x == 0 || y == 0 || x + 1 == width || y + 1 == height;
      pixel[3] = clearBorder && border ? 0 : 255;
    }
  }
  return image;
}

// A strip of frames: band 0 the picture, later bands XOR deltas of a moving one-pixel column.
inline TPngImage SkinStrip(uint32_t width, uint32_t height, uint32_t frames, uint8_t seed) {
  TPngImage strip(width, height * frames, true);
  const TPngImage first = SkinPicture(width, height, seed);
  for (uint32_t y = 0; y < height; ++y) {
    std::copy(first.Scanline(y).begin(), first.Scanline(y).end(), strip.Scanline(y).begin());
  }
  for (uint32_t band = 1; band < frames; ++band) {
    for (uint32_t y = 0; y < height; ++y) strip.Pixel(band % width, band * height + y)[1] = 0x40;
  }
  return strip;
}

// Image -1: 835 x 600, a clear margin of 10 pixels, half-transparent pixels next to it, opaque
// inside.
inline TPngImage SkinBackground() {
  TPngImage image = PatternImage(835, 600, true, 9);
  for (uint32_t y = 0; y < 600; ++y) {
    for (uint32_t x = 0; x < 835; ++x) {
      const uint32_t edge = std::min({x, y, 834 - x, 599 - y});
      image.Pixel(x, y)[3] = edge < 10 ? 0 : edge < 20 ? static_cast<uint8_t>(edge * 12) : 255;
    }
  }
  return image;
}

inline std::vector<uint8_t> Pack(const std::vector<std::pair<int32_t, TPngImage>>& images) {
  std::vector<PackImage> entries;
  for (const auto& [number, image] : images) entries.push_back({number, PngFile(image)});
  return *BuildPngPack(entries);
}

struct SkinFixture {
  TPngImage background = SkinBackground();
  std::vector<std::pair<int32_t, TPngImage>> pack;
  std::vector<std::pair<int32_t, TPngImage>> description;

  SkinFixture() {
    pack.emplace_back(-1, background);
    for (int32_t base : {0, 100}) {
      const auto seed = static_cast<uint8_t>(base / 10);
      pack.emplace_back(base + 50, SkinPicture(47, 74, static_cast<uint8_t>(seed + 50)));
      pack.emplace_back(base + 51, SkinPicture(47, 74, static_cast<uint8_t>(seed + 51)));
      pack.emplace_back(base + 52, SkinPicture(47, 74, static_cast<uint8_t>(seed + 52)));
      pack.emplace_back(base + 53, SkinPicture(201, 40, static_cast<uint8_t>(seed + 53)));
      pack.emplace_back(base + 54, SkinStrip(201, 40, 60, static_cast<uint8_t>(seed + 54)));
      pack.emplace_back(base + 55, SkinStrip(201, 40, 60, static_cast<uint8_t>(seed + 55)));
    }
    const auto button = [&](size_t index, uint32_t width, uint32_t height, bool displayed,
                            bool disabled) {
      for (PictureRole role : {PictureRole::Displayed, PictureRole::Up, PictureRole::Over,
                               PictureRole::Down, PictureRole::Disabled}) {
        if ((role == PictureRole::Displayed && !displayed) ||
            (role == PictureRole::Disabled && !disabled))
          continue;
        const auto seed = static_cast<uint8_t>(index * 5 + static_cast<uint32_t>(role));
        description.emplace_back(DescriptionPictureNumber(index, role),
                                 SkinPicture(width, height, seed));
      }
    };
    const auto bar = [&](size_t index) {
      description.emplace_back(DescriptionPictureNumber(index, PictureRole::BarBackground),
                               PatternImage(453, 23, false, 70));
      description.emplace_back(DescriptionPictureNumber(index, PictureRole::Bar),
                               PatternImage(453, 23, false, 71));
      description.emplace_back(DescriptionPictureNumber(index, PictureRole::Peak),
                               SkinPicture(12, 23, 72));
      description.emplace_back(DescriptionPictureNumber(index, PictureRole::Decoration),
                               SkinPicture(453, 23, 73));
    };
    bar(1);
    button(2, 38, 24, true, false);
    bar(3);
    button(4, 38, 24, true, false);
    button(5, 54, 64, true, false);
    button(6, 47, 64, false, false);
    button(7, 66, 64, true, false);
    button(8, 60, 64, true, false);
    button(13, 19, 12, true, true);
    button(14, 19, 12, true, true);
    button(16, 59, 64, true, false);
  }

  // Puts everything into the headless resource table.
  void Install(const SettingsTexts& settings) const {
    ClearResources();
    for (const auto& [id, text] : StringTable()) SetResourceString(id, text);
    SetRcData(1, Pack(pack));
    SetRcData(ResourceId(kDescriptionResource), Pack(description));
    SetRcData(u"Quattrocento", {1, 2, 3});
    SetRcData(u"DejaVuSans", {4, 5, 6});
    std::vector<uint8_t> stamped = *EncodeSettingsTexts(settings);
    ScrambleSettings(stamped);
    SetRcData(kSettingsResourceId, stamped);
  }
};
