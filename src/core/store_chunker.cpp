#include "core/store_chunker.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Whole reads of this many bytes keep the system calls few; the tail of one read that is
// shorter than a largest chunk moves to the front before the next.
constexpr size_t kReadBytes = 4 << 20;

// Hashes from `from` up to `to`; returns the index after the first byte where the hash has no
// bit of `mask`, or `to` when there is none.
size_t FirstCut(std::span<const uint8_t> bytes, size_t from, size_t to, uint64_t mask,
                uint64_t& hash) {
  for (size_t i = from; i < to; ++i) {
    hash = (hash << 1) + kGearTable[bytes[i]];
    if ((hash & mask) == 0) return i + 1;
  }
  return to;
}

}  // namespace

size_t ChunkLength(std::span<const uint8_t> bytes) {
  const size_t length = std::min(bytes.size(), kMaxChunkBytes);
  if (length <= kMinChunkBytes) return length;
  // The bytes below the minimum are never a cut point, so they are not hashed at all.
  uint64_t hash = 0;
  const size_t average = std::min(length, kAverageChunkBytes);
  const size_t hard = FirstCut(bytes, kMinChunkBytes, average, kHardCutMask, hash);
  if (hard < average) return hard;
  return FirstCut(bytes, average, length, kEasyCutMask, hash);
}

void ForEachChunk(os::FileHandle& file,
                  const std::function<void(uint64_t offset, std::span<const uint8_t>)>& use) {
  std::vector<uint8_t> buffer(kReadBytes + kMaxChunkBytes);
  size_t held = 0;  // bytes of the buffer not cut yet, at its front
  bool at_end = false;
  uint64_t offset = 0;
  for (;;) {
    if (!at_end && held < kMaxChunkBytes) {
      const size_t got = file.Read(std::span(buffer).subspan(held, kReadBytes));
      at_end = got < kReadBytes;
      held += got;
    }
    size_t start = 0;
    // Cut while a whole largest chunk is held, or everything once the file has ended.
    while (held - start >= kMaxChunkBytes || (at_end && start < held)) {
      const std::span<const uint8_t> rest(buffer.data() + start, held - start);
      const size_t length = ChunkLength(rest);
      use(offset, rest.first(length));
      offset += length;
      start += length;
    }
    if (at_end) return;
    std::memmove(buffer.data(), buffer.data() + start, held - start);
    held -= start;
  }
}
