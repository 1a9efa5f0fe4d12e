#pragma once

// The MD5 compression functions that hash several messages side by side, one per SIMD lane.
// Each is compiled for its own instruction set: call one only where the processor offers it
// (Md5Lanes chooses). Plain C types only, as the kernel files include nothing else.
#include <cstddef>
#include <cstdint>

namespace md5_lanes {

constexpr size_t kMaxLanes = 16;

// The four state words of every lane, each word of all lanes side by side as the vectors load
// them.
struct alignas(64) LaneStates {
  uint32_t a[kMaxLanes];
  uint32_t b[kMaxLanes];
  uint32_t c[kMaxLanes];
  uint32_t d[kMaxLanes];
};

// Where each lane's next blocks start; every lane a kernel covers must have at least as many
// readable blocks there as the kernel is asked to compress.
struct LaneBlocks {
  const uint8_t* start[kMaxLanes];
};

// Compress `blocks` 64-byte blocks of lanes 0-3, 0-7 or 0-15 into their states.
void CompressSse2(LaneStates& states, const LaneBlocks& data, size_t blocks);
void CompressAvx2(LaneStates& states, const LaneBlocks& data, size_t blocks);
void CompressAvx512(LaneStates& states, const LaneBlocks& data, size_t blocks);

}  // namespace md5_lanes
