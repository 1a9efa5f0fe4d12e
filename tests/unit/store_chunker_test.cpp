#include "core/store_chunker.h"

#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "os/file.h"
#include "support/temp_folder.h"

namespace {

uint64_t SplitMix64(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Bytes of splitmix64 from a seed, each output little-endian: the reference input of the format's
// description, which any implementation can make again.
std::vector<uint8_t> SplitMixBytes(uint64_t seed, size_t size) {
  std::vector<uint8_t> bytes;
  bytes.reserve(size + 8);
  while (bytes.size() < size) {
    const uint64_t value = SplitMix64(seed);
    for (int shift = 0; shift < 64; shift += 8)
      bytes.push_back(static_cast<uint8_t>(value >> shift));
  }
  bytes.resize(size);
  return bytes;
}

std::vector<size_t> CutInMemory(std::span<const uint8_t> bytes) {
  std::vector<size_t> lengths;
  for (size_t at = 0; at < bytes.size();) {
    const size_t length =
        ChunkLength(bytes.subspan(at, std::min(kMaxChunkBytes, bytes.size() - at)));
    lengths.push_back(length);
    at += length;
  }
  return lengths;
}

std::vector<size_t> CutFile(const std::u16string& path) {
  os::FileHandle file(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  std::vector<size_t> lengths;
  uint64_t expected_offset = 0;
  ForEachChunk(file, [&](uint64_t offset, std::span<const uint8_t> chunk) {
    EXPECT_EQ(offset, expected_offset);
    expected_offset += chunk.size();
    lengths.push_back(chunk.size());
  });
  return lengths;
}

TEST(StoreChunker, GearTableIsSplitMix64OfTheSeed) {
  uint64_t state = kGearSeed;
  for (size_t i = 0; i < kGearTable.size(); ++i) {
    EXPECT_EQ(kGearTable[i], SplitMix64(state)) << "entry " << i;
  }
}

// The cut points of the reference input, as an independent implementation of the description
// computed them: a change to the table, a mask or a length limit moves them and fails here.
TEST(StoreChunker, ReferenceInputIsCutWhereTheFormatSays) {
  const std::vector<uint8_t> input = SplitMixBytes(1, 1 << 20);
  const std::vector<size_t> expected = {65575, 68285, 73961, 65996, 71824, 100344, 77490, 65935,
                                        69076, 73362, 82790, 28214, 78313, 84622,  42789};
  EXPECT_EQ(CutInMemory(input), expected);
}

TEST(StoreChunker, LengthsStayWithinTheLimitsAndCrowdAroundTheAverage) {
  const std::vector<uint8_t> input = SplitMixBytes(7, 24 << 20);
  const std::vector<size_t> lengths = CutInMemory(input);
  size_t total = 0;
  for (size_t i = 0; i < lengths.size(); ++i) {
    total += lengths[i];
    EXPECT_LE(lengths[i], kMaxChunkBytes);
    if (i + 1 < lengths.size()) {
      EXPECT_GE(lengths[i], kMinChunkBytes) << "chunk " << i;
    }
  }
  EXPECT_EQ(total, input.size());
  const double average = static_cast<double>(total) / static_cast<double>(lengths.size());
  EXPECT_GT(average, 0.8 * kAverageChunkBytes);
  EXPECT_LT(average, 1.3 * kAverageChunkBytes);
}

// An edit moves only the boundaries near it: after a few chunks the cuts fall on the same
// content again, so the chunks before and after the edit are found unchanged.
TEST(StoreChunker, AnInsertionChangesOnlyTheChunksAroundIt) {
  std::vector<uint8_t> before = SplitMixBytes(11, 16 << 20);
  std::vector<uint8_t> after = before;
  const std::vector<uint8_t> inserted = SplitMixBytes(12, 1000);
  after.insert(after.begin() + (8 << 20), inserted.begin(), inserted.end());
  auto chunk_set = [](const std::vector<uint8_t>& bytes) {
    std::map<std::string, int> chunks;
    size_t at = 0;
    for (const size_t length : CutInMemory(bytes)) {
      chunks[std::string(bytes.begin() + static_cast<ptrdiff_t>(at),
                         bytes.begin() + static_cast<ptrdiff_t>(at + length))]++;
      at += length;
    }
    return chunks;
  };
  const auto old_chunks = chunk_set(before), new_chunks = chunk_set(after);
  size_t changed = 0;
  for (const auto& [bytes, count] : new_chunks) changed += old_chunks.count(bytes) ? 0 : 1;
  EXPECT_GE(changed, 1u);
  EXPECT_LE(changed, 3u) << "of " << new_chunks.size() << " chunks";
}

// Reading a file in pieces cuts where cutting it whole in memory does, across the reader's
// buffer boundaries, for sizes around the limits.
TEST(StoreChunker, FileIsCutAsInMemoryWhateverItsSize) {
  TempFolder folder;
  const size_t sizes[] = {0,
                          1,
                          kMinChunkBytes - 1,
                          kMinChunkBytes,
                          kMinChunkBytes + 1,
                          kMaxChunkBytes,
                          kMaxChunkBytes + 1,
                          (4 << 20) - 1,
                          (4 << 20) + kMaxChunkBytes + 3,
                          (13 << 20) + 12345};
  for (const size_t size : sizes) {
    const std::vector<uint8_t> bytes = SplitMixBytes(size, size);
    const std::u16string path = folder.File(u"cut.bin");
    os::WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), size));
    EXPECT_EQ(CutFile(path), CutInMemory(bytes)) << size << " bytes";
  }
}

// Content without variety never meets a cut condition: it is cut at the largest length.
TEST(StoreChunker, UniformContentIsCutAtTheLargestLength) {
  const std::vector<uint8_t> zeros(3 * kMaxChunkBytes + 5, 0);
  EXPECT_EQ(CutInMemory(zeros),
            (std::vector<size_t>{kMaxChunkBytes, kMaxChunkBytes, kMaxChunkBytes, 5}));
}

}  // namespace
