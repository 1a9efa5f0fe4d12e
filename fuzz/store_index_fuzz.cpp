// A store index and the list attributes that name it come from the update server, which an
// attacker may control. Any bytes are either read whole or refused; what is read covers its file
// and its pack exactly and writes back to the same bytes, so no field was read loosely.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "core/store_index.h"
#include "core/store_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  const StoreIndexResult read = ParseStoreIndex(bytes);
  if (read) {
    uint64_t file_offset = 0, pack_offset = 0;
    for (const StoreChunk& chunk : read.index->chunks) {
      if (chunk.file_offset != file_offset || chunk.pack_offset != pack_offset) std::abort();
      file_offset += chunk.length;
      pack_offset += chunk.packed_length;
    }
    if (file_offset != read.index->file_length || pack_offset != read.index->pack_length) {
      std::abort();
    }
    const std::vector<uint8_t> written = StoreIndexBytes(*read.index);
    if (!std::equal(written.begin(), written.end(), bytes.begin(), bytes.end())) std::abort();
  } else if (read.refusal.empty()) {
    std::abort();
  }
  StoreReferencesOfList(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
