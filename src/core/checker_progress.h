#pragma once

#include <atomic>
#include <cstdint>

// Where one checker of a quick check stands, for a thread that follows the checkers (the
// PathReleaser): judging one entry, or about to claim the next. The checker judges the entries
// it claims one after the other, so every entry it claimed before the one it judges has been
// judged. The checker writes it twice per entry with release, and the follower reads it with
// acquire: once it has seen the checker move past an entry, it also sees what the checker wrote
// into that entry. On a cache line of its own, so that nothing else travels with it.
class alignas(64) CheckerProgress {
 public:
  struct Stand {
    bool claiming;   // about to claim an entry at or after index; else judging the one at index
    uint32_t index;  // for a checker that has not claimed yet: claiming, from 0
  };

  // Before each claim: the claim will return lowestNext or a later index. The claim itself must
  // be a release step on the cursor, so that a follower that saw the cursor past the claimed
  // index also sees this.
  void AboutToClaim(uint32_t lowestNext) { Write(kClaiming | lowestNext); }
  // After each claim: the claimed index (the claim limit or beyond once none is left).
  void Judging(uint32_t index) { Write(index); }

  Stand Read() const {
    const uint64_t bits = bits_.load(std::memory_order_acquire);
    return {(bits & kClaiming) != 0, static_cast<uint32_t>(bits)};
  }

 private:
  static constexpr uint64_t kClaiming = uint64_t{1} << 32;

  void Write(uint64_t bits) { bits_.store(bits, std::memory_order_release); }

  std::atomic<uint64_t> bits_{kClaiming};
};
