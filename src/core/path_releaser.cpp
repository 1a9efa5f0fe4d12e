#include "core/path_releaser.h"

#include <algorithm>
#include <string>

namespace {

// How far ahead of the entry it lets go of the releaser asks for the paths, and twice as far for
// the entries: both were last read or written on other processors, and a free that waited for
// each in turn would take several times longer.
constexpr uint32_t kAhead = 8;

}  // namespace

PathReleaser::PathReleaser(std::vector<File>& work_list, const std::atomic<uint32_t>& cursor,
                           uint32_t claim_limit, std::span<const CheckerProgress> progress)
    : workList_(work_list), cursor_(cursor), claimLimit_(claim_limit), progress_(progress) {}

void PathReleaser::ReleaseUnlessBusy() {
  std::unique_lock guard(lock_, std::try_to_lock);
  if (guard) ReleaseJudged();
}

void PathReleaser::Release() {
  std::lock_guard guard(lock_);
  ReleaseJudged();
}

// Every entry below the cursor was claimed. Of those, a checker about to claim has judged every
// one below the lowest index its claim can return, and a checker judging an entry has judged
// every other it claimed. The cursor is read first: a checker whose claim it shows is seen at
// that claim or later (CheckerProgress::AboutToClaim).
void PathReleaser::ReleaseJudged() {
  const uint32_t claimed = std::min(cursor_.load(std::memory_order_acquire), claimLimit_);
  uint32_t judged_below = claimed;
  inFlight_.clear();
  for (const CheckerProgress& checker : progress_) {
    const CheckerProgress::Stand stand = checker.Read();
    if (stand.claiming) {
      judged_below = std::min(judged_below, stand.index);
    } else if (stand.index < claimLimit_) {
      inFlight_.push_back(stand.index);
    }
  }
  // An entry held back was claimed long ago: only its own checker may still be at it.
  std::erase_if(heldBack_, [this](uint32_t index) {
    if (InFlight(index)) return false;
    ReleaseIfDropped(index);
    return true;
  });
  for (; released_ < judged_below; ++released_) {
    FetchAhead(released_, judged_below);
    if (InFlight(released_)) {
      heldBack_.push_back(released_);
    } else {
      ReleaseIfDropped(released_);
    }
  }
}

// Only hints, for entries below judged_below: nothing but the releaser changes their paths, and
// one still being judged is only read by its checker, as here.
void PathReleaser::FetchAhead(uint32_t index, uint32_t judged_below) const {
  if (judged_below - index > 2 * kAhead) __builtin_prefetch(&workList_[index + 2 * kAhead], 1);
  if (judged_below - index > kAhead) __builtin_prefetch(workList_[index + kAhead].path.data(), 1);
}

bool PathReleaser::InFlight(uint32_t index) const {
  return std::find(inFlight_.begin(), inFlight_.end(), index) != inFlight_.end();
}

// Dropped after the check: its path is of no more use.
void PathReleaser::ReleaseIfDropped(uint32_t index) {
  File& entry = workList_[index];
  if (entry.size == 0) std::u16string().swap(entry.path);
}
