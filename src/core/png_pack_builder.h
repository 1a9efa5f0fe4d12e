#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Builds the stored bytes of an image pack (layout in core/png_pack.h): the PNG files one after
// another from offset 0, one 12-byte record per image in the same order, then the body scrambled
// with its SHA-1 digest and the digest itself appended.

struct PackImage {
  int32_t number = 0;
  std::vector<uint8_t> png;  // one whole PNG file, copied as it is
  uint32_t extra = 0;
};

// Nothing when there is no image, an image is empty (a later one would share offset 0 with the
// first), or the body outgrows what a 32-bit offset can address.
std::optional<std::vector<uint8_t>> BuildPngPack(const std::vector<PackImage>& images);
