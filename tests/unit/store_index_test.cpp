#include "core/store_index.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/store_chunker.h"

namespace {

Sha256Digest Named(uint8_t first) {
  Sha256Digest digest{};
  digest[0] = first;
  digest[31] = 0x5a;
  return digest;
}

// Three chunks of a 16 KiB + 64 KiB + 5-byte file, their frames back to back.
StoreIndex SmallIndex() {
  StoreIndex index;
  const uint32_t lengths[] = {16 * 1024, 64 * 1024, 5};
  const uint32_t packed[] = {900, 30'000, 14};
  for (int i = 0; i < 3; ++i) {
    StoreChunk chunk;
    chunk.sha256 = Named(static_cast<uint8_t>(i + 1));
    chunk.file_offset = index.file_length;
    chunk.pack_offset = index.pack_length;
    chunk.length = lengths[i];
    chunk.packed_length = packed[i];
    index.file_length += chunk.length;
    index.pack_length += chunk.packed_length;
    index.chunks.push_back(chunk);
  }
  index.file_sha256 = Named(0xf0);
  return index;
}

void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

void Put64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i)
    bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

// Where entry i's fields lie.
size_t Entry(size_t i) { return kStoreIndexHeaderBytes + i * kStoreIndexEntryBytes; }

TEST(StoreIndex, ReadsWhatItWrote) {
  const StoreIndex written = SmallIndex();
  const std::vector<uint8_t> bytes = StoreIndexBytes(written);
  ASSERT_EQ(bytes.size(), kStoreIndexHeaderBytes + 3 * kStoreIndexEntryBytes);
  const StoreIndexResult read = ParseStoreIndex(bytes);
  ASSERT_TRUE(read) << read.refusal;
  EXPECT_EQ(read.index->file_length, written.file_length);
  EXPECT_EQ(read.index->pack_length, written.pack_length);
  EXPECT_EQ(read.index->file_sha256, written.file_sha256);
  ASSERT_EQ(read.index->chunks.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.index->chunks[i].sha256, written.chunks[i].sha256);
    EXPECT_EQ(read.index->chunks[i].file_offset, written.chunks[i].file_offset);
    EXPECT_EQ(read.index->chunks[i].pack_offset, written.chunks[i].pack_offset);
    EXPECT_EQ(read.index->chunks[i].packed_length, written.chunks[i].packed_length);
    EXPECT_EQ(read.index->chunks[i].length, written.chunks[i].length);
  }
  EXPECT_TRUE(ParseStoreIndex(StoreIndexBytes(StoreIndex{})));  // an empty file
}

// Each fault planted in a sound index is refused, and names what is wrong.
TEST(StoreIndex, RefusesEveryBrokenIndex) {
  using Edit = void (*)(std::vector<uint8_t>&);
  const struct {
    const char* what;
    Edit edit;
    const char* refusal;
  } cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "shorter than its header"},
      {"header cut", [](auto& b) { b.resize(kStoreIndexHeaderBytes - 1); },
       "shorter than its header"},
      {"magic", [](auto& b) { b[0] = 'X'; }, "wrong magic"},
      {"version 2", [](auto& b) { Put32(b, 8, 2); }, "unknown index version"},
      {"version 0", [](auto& b) { Put32(b, 8, 0); }, "unknown index version"},
      {"count of 2^32-1", [](auto& b) { Put32(b, 12, 0xFFFFFFFF); }, "more chunks than"},
      {"count above the limit", [](auto& b) { Put32(b, 12, kMaxStoreChunks + 1); },
       "more chunks than"},
      {"count one more", [](auto& b) { Put32(b, 12, 4); }, "not that of its chunk count"},
      {"count one less", [](auto& b) { Put32(b, 12, 2); }, "not that of its chunk count"},
      {"a byte more", [](auto& b) { b.push_back(0); }, "not that of its chunk count"},
      {"entry cut", [](auto& b) { b.pop_back(); }, "not that of its chunk count"},
      {"file length + 1", [](auto& b) { Put64(b, 16, 16 * 1024 + 64 * 1024 + 6); },
       "cover the file"},
      {"file length - 1", [](auto& b) { Put64(b, 16, 16 * 1024 + 64 * 1024 + 4); },
       "cover the file"},
      {"absurd file length", [](auto& b) { Put64(b, 16, uint64_t{1} << 63); },
       "its chunks cannot make"},
      {"pack length + 1", [](auto& b) { Put64(b, 24, 900 + 30'000 + 15); }, "fill the pack"},
      {"absurd pack length", [](auto& b) { Put64(b, 24, ~uint64_t{0}); }, "fill the pack"},
      {"chunk of 0 bytes", [](auto& b) { Put32(b, Entry(2) + 44, 0); },
       "chunk length out of range"},
      {"chunk above the largest", [](auto& b) { Put32(b, Entry(1) + 44, kMaxChunkBytes + 1); },
       "chunk length out of range"},
      {"inner chunk below the smallest",
       [](auto& b) { Put32(b, Entry(0) + 44, kMinChunkBytes - 1); }, "shorter than the smallest"},
      {"frame of 0 bytes", [](auto& b) { Put32(b, Entry(0) + 40, 0); }, "compressed chunk length"},
      {"frame above the bound", [](auto& b) { Put32(b, Entry(1) + 40, kMaxPackedChunkBytes + 1); },
       "compressed chunk length"},
      {"frames overlap", [](auto& b) { Put64(b, Entry(1) + 32, 899); },
       "right after the one before"},
      {"gap between frames", [](auto& b) { Put64(b, Entry(1) + 32, 901); },
       "right after the one before"},
      {"frame outside the pack", [](auto& b) { Put64(b, Entry(2) + 32, uint64_t{1} << 62); },
       "right after the one before"},
      {"no chunks for a file",
       [](auto& b) {
         b.resize(kStoreIndexHeaderBytes);
         Put32(b, 12, 0);
       },
       "its chunks cannot make"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bytes = StoreIndexBytes(SmallIndex());
    c.edit(bytes);
    const StoreIndexResult read = ParseStoreIndex(bytes);
    EXPECT_FALSE(read) << c.what;
    EXPECT_NE(read.refusal.find(c.refusal), std::string::npos) << c.what << ": " << read.refusal;
  }
}

TEST(StoreIndex, NamedIndexMustHashToItsName) {
  const std::vector<uint8_t> bytes = StoreIndexBytes(SmallIndex());
  EXPECT_TRUE(ReadNamedStoreIndex(bytes, Sha256(bytes)));
  Sha256Digest other = Sha256(bytes);
  other[5] ^= 1;
  const StoreIndexResult refused = ReadNamedStoreIndex(bytes, other);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.refusal, "its SHA-256 is not its name");
}

TEST(StoreIndex, FilesLieInTwoLevelsUnderStore) {
  const Sha256Digest name = *ParseSha256Text(std::string(64, 'a').replace(0, 2, "0f"));
  EXPECT_EQ(StoreFilePath(name, StoreFileKind::Index),
            "store/0f/0f" + std::string(62, 'a') + ".idx");
  EXPECT_EQ(StoreFilePath(name, StoreFileKind::Pack),
            "store/0f/0f" + std::string(62, 'a') + ".pack");
}

}  // namespace
