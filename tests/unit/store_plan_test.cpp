#include "core/store_plan.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

Sha256Digest Named(uint8_t n) {
  Sha256Digest digest{};
  digest[0] = n;
  return digest;
}

// Six chunks of 20,000 bytes whose frames are 1,000 bytes each, named 1 to 6.
StoreIndex SixChunks() {
  StoreIndex index;
  for (uint8_t n = 1; n <= 6; ++n) {
    StoreChunk chunk;
    chunk.sha256 = Named(n);
    chunk.length = 20'000;
    chunk.packed_length = 1'000;
    chunk.file_offset = index.file_length;
    chunk.pack_offset = index.pack_length;
    index.file_length += chunk.length;
    index.pack_length += chunk.packed_length;
    index.chunks.push_back(chunk);
  }
  return index;
}

TEST(StorePlan, LocalChunksAreTakenAnywhereAndNeighbouringFetchesMerge) {
  // Chunks 4, 1 and 3 are local, in another order; 6's name with another length is not it.
  const std::vector<LocalChunk> local = {{Named(4), 0, 20'000},
                                         {Named(1), 20'000, 20'000},
                                         {Named(3), 40'000, 20'000},
                                         {Named(6), 60'000, 19'999}};
  const StorePlan plan = PlanStoreUpdate(SixChunks(), local, 1'000'000);
  const std::vector<std::optional<uint64_t>> offsets = {20'000, std::nullopt, 40'000,
                                                        0,      std::nullopt, std::nullopt};
  EXPECT_EQ(plan.local_offsets, offsets);
  ASSERT_EQ(plan.ranges.size(), 2u);
  EXPECT_EQ(plan.ranges[0].offset, 1'000u);
  EXPECT_EQ(plan.ranges[0].length, 1'000u);
  EXPECT_EQ(plan.ranges[0].first_chunk, 1u);
  EXPECT_EQ(plan.ranges[0].chunk_count, 1u);
  EXPECT_EQ(plan.ranges[1].offset, 4'000u);  // chunks 5 and 6 in one range
  EXPECT_EQ(plan.ranges[1].length, 2'000u);
  EXPECT_EQ(plan.ranges[1].first_chunk, 4u);
  EXPECT_EQ(plan.ranges[1].chunk_count, 2u);
  EXPECT_EQ(plan.fetch_bytes, 3'000u);
  EXPECT_EQ(plan.local_bytes, 60'000u);
  EXPECT_FALSE(plan.classic_is_cheaper);
}

// The ranges cost their bytes and a request each; a classic stream of that size or less wins.
TEST(StorePlan, TheClassicStreamWinsWhenItCostsNoMore) {
  const uint64_t cost = 3'000 + 2 * kRangeRequestCost;
  const std::vector<LocalChunk> local = {
      {Named(4), 0, 20'000}, {Named(1), 20'000, 20'000}, {Named(3), 40'000, 20'000}};
  EXPECT_TRUE(PlanStoreUpdate(SixChunks(), local, cost).classic_is_cheaper);
  EXPECT_FALSE(PlanStoreUpdate(SixChunks(), local, cost + 1).classic_is_cheaper);
  // Nothing to fetch costs nothing: even an empty classic stream is no cheaper than that.
  std::vector<LocalChunk> all;
  for (uint8_t n = 1; n <= 6; ++n) all.push_back({Named(n), n * 20'000u, 20'000});
  const StorePlan none = PlanStoreUpdate(SixChunks(), all, 1);
  EXPECT_TRUE(none.ranges.empty());
  EXPECT_FALSE(none.classic_is_cheaper);
}

}  // namespace
