#include "core/store_plan.h"

#include <unordered_map>

#include "core/store_chunker.h"
#include "os/file.h"

namespace {

struct DigestHash {
  size_t operator()(const Sha256Digest& digest) const {
    size_t value = 0;
    for (size_t i = 0; i < sizeof value; ++i) value = value << 8 | digest[i];
    return value;  // the digest's bytes are already uniform
  }
};

}  // namespace

std::vector<LocalChunk> LocalChunksOf(const std::u16string& path) {
  std::vector<LocalChunk> chunks;
  if (!os::FileExists(path)) return chunks;
  os::FileHandle file(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  ForEachChunk(file, [&](uint64_t offset, std::span<const uint8_t> bytes) {
    chunks.push_back({Sha256(bytes), offset, static_cast<uint32_t>(bytes.size())});
  });
  return chunks;
}

StorePlan PlanStoreUpdate(const StoreIndex& index, const std::vector<LocalChunk>& local,
                          uint64_t classic_stream_size) {
  std::unordered_map<Sha256Digest, const LocalChunk*, DigestHash> by_digest;
  for (const LocalChunk& chunk : local) by_digest.try_emplace(chunk.sha256, &chunk);
  StorePlan plan;
  plan.local_offsets.reserve(index.chunks.size());
  for (size_t i = 0; i < index.chunks.size(); ++i) {
    const StoreChunk& chunk = index.chunks[i];
    const auto found = by_digest.find(chunk.sha256);
    if (found != by_digest.end() && found->second->length == chunk.length) {
      plan.local_offsets.push_back(found->second->offset);
      plan.local_bytes += chunk.length;
      continue;
    }
    plan.local_offsets.push_back(std::nullopt);
    plan.fetch_bytes += chunk.packed_length;
    const bool extends = !plan.ranges.empty() &&
                         plan.ranges.back().first_chunk + plan.ranges.back().chunk_count == i;
    if (extends) {
      plan.ranges.back().length += chunk.packed_length;
      ++plan.ranges.back().chunk_count;
    } else {
      plan.ranges.push_back({chunk.pack_offset, chunk.packed_length, i, 1});
    }
  }
  const uint64_t cost = plan.fetch_bytes + plan.ranges.size() * kRangeRequestCost;
  plan.classic_is_cheaper = cost >= classic_stream_size;
  return plan;
}
