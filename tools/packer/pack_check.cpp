#include "tools/packer/pack_check.h"

#include <algorithm>
#include <optional>

#include "core/png_pack.h"
#include "core/sha1_digest.h"
#include "toolkit/exception.h"
#include "toolkit/png_image.h"

namespace {

struct Needed {
  int32_t number;
  std::string role;
  // The size the window needs; 0 x 0 takes any size.
  uint32_t width = 0;
  uint32_t height = 0;
  bool alpha = false;
};

std::string Size(uint32_t width, uint32_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

std::vector<Needed> ImagePackNeeds() {
  std::vector<Needed> needs{{-1, "window background", 835, 600, true}};
  for (const int32_t base : {0, 100}) {
    const std::string language = base == 0 ? "first language" : "second language";
    const auto add = [&](int32_t n, const std::string& role, uint32_t width, uint32_t height) {
      needs.push_back({base + n, role + ", " + language, width, height});
    };
    add(50, "full-check button disabled", 47, 74);
    add(51, "full-check button up", 47, 74);
    add(52, "full-check button over", 47, 74);
    add(53, "start button disabled", 201, 40);
    add(54, "start button up, a strip of 60 frames", 201, 2400);
    add(55, "start button over, a strip of 60 frames", 201, 2400);
  }
  return needs;
}

struct DescribedControl {
  int32_t index;
  const char* name;
  uint32_t width, height;
  std::vector<int32_t> roles;
};

std::vector<Needed> WindowPictureNeeds() {
  const char* const roleNames[] = {"displayed",      "up",  "over", "down",      "disabled",
                                   "bar background", "bar", "peak", "decoration"};
  const std::vector<DescribedControl> controls = {
      {1, "file_progress", 453, 23, {5, 6, 7, 8}},  {2, "CloseBtn", 38, 24, {0, 1, 2, 3}},
      {3, "total_progress", 453, 23, {5, 6, 7, 8}}, {4, "MinBtn", 38, 24, {0, 1, 2, 3}},
      {5, "WebsiteBtn", 54, 64, {0, 1, 2, 3}},      {6, "ForumBtn", 47, 64, {1, 2, 3}},
      {7, "FbBtn", 66, 64, {0, 1, 2, 3}},           {8, "CpBtn", 60, 64, {0, 1, 2, 3}},
      {13, "engBtn", 19, 12, {0, 1, 2, 3, 4}},      {14, "secondlangBtn", 19, 12, {0, 1, 2, 3, 4}},
      {16, "LbBtn", 59, 64, {0, 1, 2, 3}},
  };
  std::vector<Needed> needs;
  for (const DescribedControl& control : controls) {
    for (const int32_t role : control.roles) {
      const bool anySize = role == 7;  // the bar's peak
      needs.push_back({control.index * 10 + role, std::string(control.name) + " " + roleNames[role],
                       anySize ? 0 : control.width, anySize ? 0 : control.height});
    }
  }
  return needs;
}

std::optional<std::string> ImageDefect(TPngPack& pack, const Needed& need) {
  const std::string name = "image " + std::to_string(need.number) + " (" + need.role + ")";
  TPngImage image;
  try {
    pack.GetImage(need.number, image);
  } catch (const Exception& error) {
    if (std::string(error.what()) == "No such image!") return name + " is missing";
    return name + " is not a readable PNG: " + error.what();
  }
  if (need.width && (image.Width() != need.width || image.Height() != need.height)) {
    return name + " is " + Size(image.Width(), image.Height()) + "; the window needs " +
           Size(need.width, need.height);
  }
  if (need.alpha && !image.HasAlpha()) {
    return name + " has no alpha channel; the window needs an RGBA PNG";
  }
  return std::nullopt;
}

std::vector<std::string> Check(std::span<const uint8_t> stored, const std::vector<Needed>& needs) {
  TPngPack pack;
  if (stored.size() < kSha1Size) {
    return {"the file is shorter than the 20-byte seal: not an image pack"};
  }
  if (!pack.Open(stored)) {
    return {
        "the seal is broken: the last 20 bytes are not the SHA-1 digest of the body "
        "(damaged, or not an image pack); the launcher would end at once with exit code 1"};
  }
  std::vector<std::string> defects;
  for (const Needed& need : needs) {
    if (auto defect = ImageDefect(pack, need)) defects.push_back(*defect);
  }
  return defects;
}

bool Needs(const std::vector<Needed>& needs, int32_t number) {
  return std::any_of(needs.begin(), needs.end(),
                     [number](const Needed& need) { return need.number == number; });
}

}  // namespace

PackKind KindOfNumbers(std::span<const int32_t> numbers) {
  const std::vector<Needed> skin = ImagePackNeeds(), window = WindowPictureNeeds();
  bool skinOnly = false, windowOnly = false;
  for (const int32_t number : numbers) {
    const bool inSkin = Needs(skin, number), inWindow = Needs(window, number);
    skinOnly = skinOnly || (inSkin && !inWindow);
    windowOnly = windowOnly || (inWindow && !inSkin);
  }
  if (skinOnly == windowOnly) return PackKind::Unknown;
  return skinOnly ? PackKind::Skin : PackKind::WindowPictures;
}

PackKind KindOfStoredPack(std::span<const uint8_t> stored) {
  TPngPack pack;
  if (!pack.Open(stored)) return PackKind::Unknown;
  std::vector<int32_t> numbers;
  for (const TEntry& entry : pack.Entries()) numbers.push_back(entry.number);
  return KindOfNumbers(numbers);
}

const char* PackKindName(PackKind kind) {
  return kind == PackKind::WindowPictures ? "window pictures pack" : "skin image pack";
}

std::string OtherKindText(PackKind expected, std::span<const uint8_t> stored,
                          const std::string& name) {
  const PackKind found = KindOfStoredPack(stored);
  if (found == PackKind::Unknown || found == expected) return {};
  return name + " is a " + PackKindName(found) + ", not a " + PackKindName(expected);
}

std::vector<std::string> CheckPackOfKind(PackKind kind, std::span<const uint8_t> stored) {
  return kind == PackKind::WindowPictures ? CheckWindowPictures(stored) : CheckImagePack(stored);
}

std::vector<std::string> CheckImagePack(std::span<const uint8_t> stored) {
  return Check(stored, ImagePackNeeds());
}

std::vector<std::string> CheckWindowPictures(std::span<const uint8_t> stored) {
  return Check(stored, WindowPictureNeeds());
}
