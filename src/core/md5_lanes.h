#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/hash_text.h"
#include "core/md5_lane_kernels.h"

// The instruction sets that hash messages side by side, by the number of lanes each holds.
enum class Md5LaneSet { Sse2 = 4, Avx2 = 8, Avx512 = 16 };

// The sets this processor and its system offer, narrowest first; SSE2 is always among them.
std::vector<Md5LaneSet> OfferedMd5LaneSets();
// The widest of them, looked up once.
Md5LaneSet WidestMd5LaneSet();

// MD5 digests of up to 16 independent messages at once, one message per lane of a SIMD set.
// A message's bytes arrive in pieces of any length (Feed); Run hashes the lanes side by side
// until a lane needs its next piece or has its digest. A lane that has no message (idle, or its
// digest taken) costs nothing extra: the set hashes all its lanes in the same time.
//
// Each lane goes: Start -> (Feed while NeedsInput)* -> End once NeedsInput -> Run until
// HasDigest -> TakeDigest, and is then free for the next Start.
class Md5Lanes {
 public:
  explicit Md5Lanes(Md5LaneSet set = WidestMd5LaneSet());

  size_t Count() const { return count_; }

  // Begins a new message in the lane, whatever it held.
  void Start(size_t lane);
  // The message's next bytes. They are read where they are, not copied, until the lane needs
  // input again: keep them unchanged until then. Only while NeedsInput.
  void Feed(size_t lane, std::span<const uint8_t> bytes);
  // The message has no more bytes. Only while NeedsInput.
  void End(size_t lane);

  // Started, and all it was fed is taken in: it waits for Feed or End.
  bool NeedsInput(size_t lane) const;
  bool HasDigest(size_t lane) const;
  // The digest of a lane that HasDigest; the lane is then free.
  Digest TakeDigest(size_t lane);

  // Hashes until a started lane needs input or has its digest (at once when one does already,
  // or when no lane has anything to hash).
  void Run();

 private:
  enum class Status : uint8_t { Idle, NeedsInput, Fed, Ending, Done };

  struct Lane {
    Status status = Status::Idle;
    std::span<const uint8_t> input;  // Fed: the rest of the piece not yet hashed
    // Fed: the start of a block that the last piece ended in the middle of; Ending: the message's
    // last bytes and its padding, one or two whole blocks.
    alignas(64) std::array<uint8_t, 128> tail{};
    size_t tail_bytes = 0;
    size_t tail_blocks_done = 0;  // Ending: blocks of the tail hashed so far
    uint64_t length = 0;          // bytes fed since Start
    Digest digest{};
  };

  // A lane that has blocks to hash: where they are and how many follow one another there.
  struct Blocks {
    const uint8_t* start;
    size_t count;
  };

  bool PrepareLane(Lane& lane);
  static Blocks NextBlocks(const Lane& lane);
  void Advance(size_t lane, size_t blocks);

  void (*const compress_)(md5_lanes::LaneStates&, const md5_lanes::LaneBlocks&, size_t);
  const size_t count_;
  md5_lanes::LaneStates states_{};
  std::array<Lane, md5_lanes::kMaxLanes> lanes_{};
};
