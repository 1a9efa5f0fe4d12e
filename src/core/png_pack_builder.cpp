#include "core/png_pack_builder.h"

#include <limits>

#include "core/png_pack.h"
#include "core/sha1_digest.h"

namespace {

void AppendLittleEndian32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

bool ImagesFit(const std::vector<PackImage>& images) {
  if (images.empty()) return false;
  uint64_t total = 0;
  for (const PackImage& image : images) {
    if (image.png.empty()) return false;
    total += image.png.size();
  }
  return total <= std::numeric_limits<uint32_t>::max();
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildPngPack(const std::vector<PackImage>& images) {
  if (!ImagesFit(images)) return std::nullopt;
  std::vector<uint8_t> body;
  std::vector<uint32_t> offsets;
  for (const PackImage& image : images) {
    offsets.push_back(static_cast<uint32_t>(body.size()));
    body.insert(body.end(), image.png.begin(), image.png.end());
  }
  for (size_t i = 0; i < images.size(); ++i) {
    AppendLittleEndian32(body, static_cast<uint32_t>(images[i].number));
    AppendLittleEndian32(body, images[i].extra);
    AppendLittleEndian32(body, offsets[i]);
  }
  const Sha1Digest seal = Sha1(body);
  for (size_t i = 0; i < body.size(); ++i) body[i] ^= seal[i % kSha1Size];
  body.insert(body.end(), seal.begin(), seal.end());
  return body;
}
