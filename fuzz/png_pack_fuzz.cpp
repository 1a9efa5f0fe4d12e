// The image pack comes from the executable's resources. The input is taken as the clear body and
// sealed here, so that the fuzzer reaches the table walk and the PNG reader instead of stopping
// at the seal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/png_pack.h"
#include "core/sha1_digest.h"
#include "toolkit/exception.h"
#include "toolkit/headless/resource_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> stored(data, data + size);
  const Sha1Digest seal = Sha1(stored);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] ^= seal[i % kSha1Size];
  stored.insert(stored.end(), seal.begin(), seal.end());
  SetRcData(1, std::move(stored));
  TPngPack pack;
  if (pack.Load(kImagePackResourceId) != PackStatus::Loaded) return 0;
  for (const TEntry& entry : pack.Entries()) {
    TPngImage image;
    try {
      pack.GetImage(entry.number, image);
    } catch (const Exception&) {
    }
  }
  return 0;
}
