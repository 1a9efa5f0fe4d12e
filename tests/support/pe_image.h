#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/settings_resource.h"

// The smallest PE32+ image a resource reader takes: the DOS and PE headers and, with an RCDATA
// resource, one .rsrc section holding just that resource in the neutral language. No code.
namespace pe_image {

inline void Put(std::string& image, size_t at, uint64_t value, size_t width) {
  if (image.size() < at + width) image.resize(at + width, '\0');
  for (size_t i = 0; i < width; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20;
inline constexpr size_t kOptionalSize = 240, kSections = kOptional + kOptionalSize;
inline constexpr size_t kRawResources = 0x200;
inline constexpr uint32_t kResourcesRva = 0x1000;

// One directory at `at` (relative to the resource root) with one numbered entry.
inline void Directory(std::string& image, size_t at, uint32_t id, uint32_t target) {
  Put(image, kRawResources + at + 14, 1, 2);  // one numbered entry, no named one
  Put(image, kRawResources + at + 16, id, 4);
  Put(image, kRawResources + at + 20, target, 4);
}

inline std::string Image(std::optional<std::pair<uint16_t, std::vector<uint8_t>>> rcdata) {
  std::string image = "MZ";
  Put(image, 0x3C, kPe, 4);
  image.resize(kPe);
  image += std::string("PE\0\0", 4);
  Put(image, kCoff, 0x8664, 2);  // x64
  Put(image, kCoff + 2, rcdata ? 1 : 0, 2);
  Put(image, kCoff + 16, kOptionalSize, 2);
  Put(image, kCoff + 18, 0x22, 2);  // an executable image, large addresses
  Put(image, kOptional, 0x20B, 2);  // PE32+
  Put(image, kOptional + 108, 16, 4);
  image.resize(kSections);
  if (!rcdata) return image;
  constexpr uint32_t kSubdirectory = 0x8000'0000, kDataEntry = 0x48, kData = 0x58;
  const uint32_t size = kData + static_cast<uint32_t>(rcdata->second.size());
  Put(image, kOptional + 112 + 2 * 8, kResourcesRva, 4);
  Put(image, kOptional + 112 + 2 * 8 + 4, size, 4);
  image += std::string(".rsrc\0\0\0", 8);
  Put(image, kSections + 8, size, 4);
  Put(image, kSections + 12, kResourcesRva, 4);
  Put(image, kSections + 16, size, 4);
  Put(image, kSections + 20, kRawResources, 4);
  Put(image, kSections + 36, 0x40000040, 4);         // initialized data, readable
  Directory(image, 0x00, 10, kSubdirectory | 0x18);  // RCDATA
  Directory(image, 0x18, rcdata->first, kSubdirectory | 0x30);
  Directory(image, 0x30, 0, kDataEntry);  // the neutral language
  Put(image, kRawResources + kDataEntry, kResourcesRva + kData, 4);
  Put(image, kRawResources + kDataEntry + 4, rcdata->second.size(), 4);
  image.resize(kRawResources + kData);
  image.append(rcdata->second.begin(), rcdata->second.end());
  return image;
}

// A launcher as forgebox leaves it: the six settings texts, scrambled, with this address.
inline std::string StampedLauncher(const std::u16string& address) {
  SettingsTexts texts{u"", address, u"Game", u"0", u"0", u"game"};
  std::vector<uint8_t> bytes = *EncodeSettingsTexts(texts);
  ScrambleSettings(bytes);
  return Image(std::pair{kSettingsResourceId, std::move(bytes)});
}

}  // namespace pe_image
