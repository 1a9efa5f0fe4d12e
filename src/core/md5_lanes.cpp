#include "core/md5_lanes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {

using md5_lanes::LaneBlocks;
using md5_lanes::LaneStates;

constexpr size_t kBlockBytes = 64;
// The initial state words of every message.
constexpr uint32_t kInitial[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};

// The processor's features as its system enables them: the compiler's run-time check also
// asks the system whether it saves the wider registers.
bool Offers(Md5LaneSet set) {
  __builtin_cpu_init();
  switch (set) {
    case Md5LaneSet::Sse2:
      return true;
    case Md5LaneSet::Avx2:
      return __builtin_cpu_supports("avx2");
    case Md5LaneSet::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
}

auto KernelOf(Md5LaneSet set) {
  if (!Offers(set)) throw std::invalid_argument("this processor does not offer that lane set");
  switch (set) {
    case Md5LaneSet::Avx2:
      return &md5_lanes::CompressAvx2;
    case Md5LaneSet::Avx512:
      return &md5_lanes::CompressAvx512;
    case Md5LaneSet::Sse2:
      break;
  }
  return &md5_lanes::CompressSse2;
}

void PutWordLittleEndian(uint32_t word, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(word >> (8 * i));
}

}  // namespace

std::vector<Md5LaneSet> OfferedMd5LaneSets() {
  std::vector<Md5LaneSet> offered;
  for (Md5LaneSet set : {Md5LaneSet::Sse2, Md5LaneSet::Avx2, Md5LaneSet::Avx512}) {
    if (Offers(set)) offered.push_back(set);
  }
  return offered;
}

Md5LaneSet WidestMd5LaneSet() {
  static const Md5LaneSet widest = OfferedMd5LaneSets().back();
  return widest;
}

Md5Lanes::Md5Lanes(Md5LaneSet set) : compress_(KernelOf(set)), count_(static_cast<size_t>(set)) {}

void Md5Lanes::Start(size_t lane) {
  lanes_[lane] = Lane{};
  lanes_[lane].status = Status::NeedsInput;
  states_.a[lane] = kInitial[0];
  states_.b[lane] = kInitial[1];
  states_.c[lane] = kInitial[2];
  states_.d[lane] = kInitial[3];
}

void Md5Lanes::Feed(size_t lane, std::span<const uint8_t> bytes) {
  Lane& it = lanes_[lane];
  it.input = bytes;
  it.length += bytes.size();
  it.status = Status::Fed;
}

// The padding: a 1 bit, zeros up to 8 bytes before a block's end, then the message's length in
// bits, least significant byte first.
void Md5Lanes::End(size_t lane) {
  Lane& it = lanes_[lane];
  const size_t blocks = it.tail_bytes + 1 + 8 <= kBlockBytes ? 1 : 2;
  const size_t end = blocks * kBlockBytes;
  it.tail[it.tail_bytes] = 0x80;
  std::fill(it.tail.begin() + static_cast<ptrdiff_t>(it.tail_bytes) + 1,
            it.tail.begin() + static_cast<ptrdiff_t>(end), uint8_t{0});
  const uint64_t bits = it.length * 8;
  for (size_t i = 0; i < 8; ++i) it.tail[end - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  it.tail_bytes = end;
  it.tail_blocks_done = 0;
  it.status = Status::Ending;
}

bool Md5Lanes::NeedsInput(size_t lane) const { return lanes_[lane].status == Status::NeedsInput; }

bool Md5Lanes::HasDigest(size_t lane) const { return lanes_[lane].status == Status::Done; }

Digest Md5Lanes::TakeDigest(size_t lane) {
  lanes_[lane].status = Status::Idle;
  return lanes_[lane].digest;
}

// A fed lane hashes whole blocks in place; bytes short of a block wait in its tail for the next
// piece, which completes that block first. False when the lane needs its next piece now.
bool Md5Lanes::PrepareLane(Lane& lane) {
  if (lane.tail_bytes > 0) {
    const size_t take = std::min(kBlockBytes - lane.tail_bytes, lane.input.size());
    std::memcpy(lane.tail.data() + lane.tail_bytes, lane.input.data(), take);
    lane.tail_bytes += take;
    lane.input = lane.input.subspan(take);
    if (lane.tail_bytes == kBlockBytes) return true;
  } else if (lane.input.size() >= kBlockBytes) {
    return true;
  } else if (!lane.input.empty()) {
    std::memcpy(lane.tail.data(), lane.input.data(), lane.input.size());
    lane.tail_bytes = lane.input.size();
  }
  lane.input = {};
  lane.status = Status::NeedsInput;
  return false;
}

Md5Lanes::Blocks Md5Lanes::NextBlocks(const Lane& lane) {
  if (lane.status == Status::Ending) {
    return {lane.tail.data() + lane.tail_blocks_done * kBlockBytes,
            lane.tail_bytes / kBlockBytes - lane.tail_blocks_done};
  }
  if (lane.tail_bytes == kBlockBytes) return {lane.tail.data(), 1};
  return {lane.input.data(), lane.input.size() / kBlockBytes};
}

void Md5Lanes::Advance(size_t lane, size_t blocks) {
  Lane& it = lanes_[lane];
  if (it.status == Status::Fed) {
    if (it.tail_bytes == kBlockBytes) {
      it.tail_bytes = 0;
    } else {
      it.input = it.input.subspan(blocks * kBlockBytes);
    }
    return;
  }
  it.tail_blocks_done += blocks;
  if (it.tail_blocks_done * kBlockBytes < it.tail_bytes) return;
  PutWordLittleEndian(states_.a[lane], it.digest.data());
  PutWordLittleEndian(states_.b[lane], it.digest.data() + 4);
  PutWordLittleEndian(states_.c[lane], it.digest.data() + 8);
  PutWordLittleEndian(states_.d[lane], it.digest.data() + 12);
  it.status = Status::Done;
}

void Md5Lanes::Run() {
  for (;;) {
    LaneBlocks data{};
    size_t blocks = std::numeric_limits<size_t>::max();
    const uint8_t* busy = nullptr;
    for (size_t i = 0; i < count_; ++i) {
      Lane& lane = lanes_[i];
      if (lane.status == Status::Fed && !PrepareLane(lane)) return;
      if (lane.status == Status::NeedsInput || lane.status == Status::Done) return;
      if (lane.status == Status::Idle) continue;
      const Blocks next = NextBlocks(lane);
      data.start[i] = next.start;
      blocks = std::min(blocks, next.count);
      busy = next.start;
    }
    if (!busy) return;
    // A lane without a message hashes the blocks of a busy one, which are sure to be readable;
    // its state is set anew when its next message starts.
    for (size_t i = 0; i < count_; ++i) {
      if (lanes_[i].status == Status::Idle) data.start[i] = busy;
    }
    compress_(states_, data, blocks);
    for (size_t i = 0; i < count_; ++i) {
      if (lanes_[i].status != Status::Idle) Advance(i, blocks);
    }
  }
}
