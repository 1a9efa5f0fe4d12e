#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "os/file.h"

// Content-defined chunking of the content store (docs/store-format.md): a gear hash in the
// FastCDC style with normalized chunking. Every constant here is part of the format: the
// publisher and every client must cut a file at exactly the same places, or no chunk of an old
// file would ever be found again in a new one.
inline constexpr size_t kMinChunkBytes = 16 * 1024;
inline constexpr size_t kAverageChunkBytes = 64 * 1024;
inline constexpr size_t kMaxChunkBytes = 256 * 1024;

// Before the average point a cut needs 18 zero bits of the hash, after it 14: chunk lengths
// crowd around the average instead of spreading geometrically. The top bits are used because
// the hash shifts left, so they depend on the last 64 bytes while the low ones see only a few.
inline constexpr uint64_t kHardCutMask = 0xFFFFC00000000000ULL;  // 18 top bits
inline constexpr uint64_t kEasyCutMask = 0xFFFC000000000000ULL;  // 14 top bits

// The table is the first 256 outputs of splitmix64 from this seed ("GEARTBL1" in ASCII).
inline constexpr uint64_t kGearSeed = 0x4745415254424C31ULL;
extern const std::array<uint64_t, 256> kGearTable;

// The length of the chunk that starts the bytes. The caller hands min(kMaxChunkBytes, what is
// left of the file) bytes, so that a cut never depends on how the file was read; an empty span
// gives 0.
size_t ChunkLength(std::span<const uint8_t> bytes);

// Cuts an open file, read from its current position to its end, into chunks: calls `use` with
// each chunk's offset (from where reading began) and bytes, in order. The bytes are valid only
// during the call. Memory stays a few MiB whatever the file's size. Throws SystemError on a
// read failure; an exception from `use` ends the cutting.
void ForEachChunk(os::FileHandle& file,
                  const std::function<void(uint64_t offset, std::span<const uint8_t>)>& use);
