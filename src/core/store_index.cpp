#include "core/store_index.h"

#include <algorithm>
#include <cstring>

#include "core/store_chunker.h"

namespace {

uint32_t Load32(const uint8_t* at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

uint64_t Load64(const uint8_t* at) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void Store32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void Store64(std::vector<uint8_t>& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

Sha256Digest LoadDigest(const uint8_t* at) {
  Sha256Digest digest{};
  std::copy(at, at + kSha256Size, digest.begin());
  return digest;
}

StoreIndexResult Refused(std::string why) { return {std::nullopt, std::move(why)}; }

// Why the entry cannot follow the chunks before it (whose lengths add up to file_offset and
// whose frames to pack_offset), or empty.
std::string ChunkRefusal(const StoreChunk& chunk, bool last, uint64_t file_offset,
                         uint64_t pack_offset) {
  if (chunk.length == 0 || chunk.length > kMaxChunkBytes) return "a chunk length out of range";
  if (!last && chunk.length < kMinChunkBytes) return "a chunk shorter than the smallest";
  if (chunk.packed_length == 0 || chunk.packed_length > kMaxPackedChunkBytes) {
    return "a compressed chunk length out of range";
  }
  if (chunk.pack_offset != pack_offset) return "a chunk not right after the one before in the pack";
  if (chunk.file_offset != file_offset) return "a chunk not right after the one before in the file";
  return {};
}

StoreChunk LoadChunk(const uint8_t* entry, uint64_t file_offset) {
  StoreChunk chunk;
  chunk.sha256 = LoadDigest(entry);
  chunk.pack_offset = Load64(entry + 32);
  chunk.packed_length = Load32(entry + 40);
  chunk.length = Load32(entry + 44);
  chunk.file_offset = file_offset;
  return chunk;
}

}  // namespace

StoreIndexResult ParseStoreIndex(std::span<const uint8_t> bytes) {
  if (bytes.size() < kStoreIndexHeaderBytes) return Refused("shorter than its header");
  const uint8_t* header = bytes.data();
  if (std::memcmp(header, kStoreIndexMagic, sizeof kStoreIndexMagic) != 0) {
    return Refused("not a store index (wrong magic)");
  }
  if (Load32(header + 8) != kStoreIndexVersion) return Refused("an unknown index version");
  const uint32_t count = Load32(header + 12);
  if (count > kMaxStoreChunks) return Refused("more chunks than an index may hold");
  if (bytes.size() != kStoreIndexHeaderBytes + size_t{count} * kStoreIndexEntryBytes) {
    return Refused("a size that is not that of its chunk count");
  }
  StoreIndex index;
  index.file_length = Load64(header + 16);
  index.pack_length = Load64(header + 24);
  index.file_sha256 = LoadDigest(header + 32);
  // Checked before anything adds up: the sums below then cannot overflow.
  if (index.file_length > uint64_t{count} * kMaxChunkBytes) {
    return Refused("a file length its chunks cannot make");
  }
  index.chunks.reserve(count);
  uint64_t file_offset = 0, pack_offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const StoreChunk chunk =
        LoadChunk(header + kStoreIndexHeaderBytes + size_t{i} * kStoreIndexEntryBytes, file_offset);
    if (std::string why = ChunkRefusal(chunk, i + 1 == count, file_offset, pack_offset);
        !why.empty()) {
      return Refused(why + " (chunk " + std::to_string(i) + ")");
    }
    file_offset += chunk.length;
    pack_offset += chunk.packed_length;
    index.chunks.push_back(chunk);
  }
  if (file_offset != index.file_length) return Refused("chunks that do not cover the file exactly");
  if (pack_offset != index.pack_length) return Refused("chunks that do not fill the pack exactly");
  return {std::move(index), {}};
}

StoreIndexResult ReadNamedStoreIndex(std::span<const uint8_t> bytes, const Sha256Digest& name) {
  if (bytes.size() > kMaxStoreIndexBytes) return Refused("larger than an index may be");
  if (Sha256(bytes) != name) return Refused("its SHA-256 is not its name");
  return ParseStoreIndex(bytes);
}

std::vector<uint8_t> StoreIndexBytes(const StoreIndex& index) {
  std::vector<uint8_t> out(kStoreIndexMagic, kStoreIndexMagic + sizeof kStoreIndexMagic);
  out.reserve(kStoreIndexHeaderBytes + index.chunks.size() * kStoreIndexEntryBytes);
  Store32(out, kStoreIndexVersion);
  Store32(out, static_cast<uint32_t>(index.chunks.size()));
  Store64(out, index.file_length);
  Store64(out, index.pack_length);
  out.insert(out.end(), index.file_sha256.begin(), index.file_sha256.end());
  for (const StoreChunk& chunk : index.chunks) {
    out.insert(out.end(), chunk.sha256.begin(), chunk.sha256.end());
    Store64(out, chunk.pack_offset);
    Store32(out, chunk.packed_length);
    Store32(out, chunk.length);
  }
  return out;
}

std::string StoreFilePath(const Sha256Digest& name, StoreFileKind kind) {
  const std::string hex = Sha256Text(name);
  return "store/" + hex.substr(0, 2) + "/" + hex +
         (kind == StoreFileKind::Index ? ".idx" : ".pack");
}
