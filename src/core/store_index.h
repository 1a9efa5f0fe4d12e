#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/sha256_digest.h"

// The index of one file version in the content store (docs/store-format.md): the file's chunks
// in order, each with its SHA-256, its length, and where its compressed form lies in the file's
// pack. The index comes from the update server and is read as hostile input.

// One chunk of the file, as the index lists it.
struct StoreChunk {
  Sha256Digest sha256{};     // of the chunk's uncompressed bytes: its name
  uint64_t file_offset = 0;  // where the chunk starts in the file (the lengths before it)
  uint64_t pack_offset = 0;  // where its zstd frame starts in the pack
  uint32_t packed_length = 0;
  uint32_t length = 0;  // uncompressed
};

struct StoreIndex {
  uint64_t file_length = 0;
  uint64_t pack_length = 0;
  Sha256Digest file_sha256{};
  std::vector<StoreChunk> chunks;  // in file order, back to back in the file and in the pack
};

// The fixed layout: a 64-byte header, then one 48-byte entry per chunk, little-endian.
inline constexpr char kStoreIndexMagic[8] = {'S', 'T', 'O', 'R', 'E', 'I', 'D', 'X'};
inline constexpr uint32_t kStoreIndexVersion = 1;
inline constexpr size_t kStoreIndexHeaderBytes = 64;
inline constexpr size_t kStoreIndexEntryBytes = 48;
// At most this many chunks: a file of 64 GiB at the average chunk length, and an index of 48 MiB
// that a client may hold in memory.
inline constexpr uint32_t kMaxStoreChunks = 1 << 20;
inline constexpr size_t kMaxStoreIndexBytes =
    kStoreIndexHeaderBytes + size_t{kMaxStoreChunks} * kStoreIndexEntryBytes;
// The largest zstd frame of a largest chunk (ZSTD_COMPRESSBOUND of 256 KiB).
inline constexpr uint32_t kMaxPackedChunkBytes = 256 * 1024 + 256 * 1024 / 256;

// What reading an index gave: the index, or why it was refused.
struct StoreIndexResult {
  std::optional<StoreIndex> index;
  std::string refusal;  // empty when read
  explicit operator bool() const { return index.has_value(); }
};

// Reads an index strictly: magic and version, the size exactly that of its count, every chunk
// between 1 byte and the largest chunk length (and no shorter than the smallest but for the
// last), the chunks covering the file exactly and their frames lying back to back from the
// pack's start to its end. Anything else is refused, never read in part.
StoreIndexResult ParseStoreIndex(std::span<const uint8_t> bytes);

// ParseStoreIndex of bytes that must be the index named `name`: bytes whose SHA-256 is another
// are refused before they are read.
StoreIndexResult ReadNamedStoreIndex(std::span<const uint8_t> bytes, const Sha256Digest& name);

// The bytes of an index (the publisher's side). The index must be one ParseStoreIndex reads.
std::vector<uint8_t> StoreIndexBytes(const StoreIndex& index);

// Where a store file lies under the published folder, "/" between folders:
// "store/<first 2 hex digits>/<64 hex digits>.idx" or ".pack".
enum class StoreFileKind { Index, Pack };
std::string StoreFilePath(const Sha256Digest& name, StoreFileKind kind);
