#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sha256_digest.h"
#include "core/store_index.h"

// Which chunks of a new file version a client already has, and which bytes of the pack it must
// fetch for the rest.

// One chunk of the local file, cut by the store's chunker.
struct LocalChunk {
  Sha256Digest sha256{};
  uint64_t offset = 0;
  uint32_t length = 0;
};

// The chunks of the local file at the path; none when there is no such file. Throws
// SystemError when it cannot be read.
std::vector<LocalChunk> LocalChunksOf(const std::u16string& path);

// A run of neighbouring chunks to fetch: one range of the pack.
struct PackRange {
  uint64_t offset = 0;  // in the pack
  uint64_t length = 0;
  size_t first_chunk = 0;  // of the index
  size_t chunk_count = 0;
};

// What a range request costs beyond its bytes (request and reply headers), in bytes: many small
// ranges cost more than their bytes say.
inline constexpr uint64_t kRangeRequestCost = 1024;

struct StorePlan {
  // For each chunk of the index, in order: where it starts in the local file, or none when it
  // is fetched.
  std::vector<std::optional<uint64_t>> local_offsets;
  std::vector<PackRange> ranges;  // in pack order, which is file order
  uint64_t fetch_bytes = 0;       // of the ranges
  uint64_t local_bytes = 0;       // of the file, taken from the local file
  // The ranges cost as much as the classic stream or more (kRangeRequestCost each counted):
  // fetch the classic stream instead.
  bool classic_is_cheaper = false;
};

// Plans the new version of the index from the local chunks, found by SHA-256 at any place of
// the local file. `classic_stream_size` is the size of the file's classic stream (its entry's
// size in the list).
StorePlan PlanStoreUpdate(const StoreIndex& index, const std::vector<LocalChunk>& local,
                          uint64_t classic_stream_size);
