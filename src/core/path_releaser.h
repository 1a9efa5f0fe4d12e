#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "core/checker_progress.h"
#include "core/file_entry.h"

// Lets go of the paths of the entries that the checkers of a quick check found to need nothing
// (size 0) while the checkers go on. Every such entry is dropped from the work list after the
// check; freeing a hundred thousand paths takes a few milliseconds that would otherwise follow
// the check. The checkers free them themselves, now and then, one checker at a time, in the
// list's order: the frees neither contend in the allocator nor touch the entries the checkers
// are reading, and no thread of its own waits for a processor that every checker keeps busy.
//
// It follows the checkers through the shared cursor and their progress alone. It never waits
// for the window thread, and a checker waits here only for another checker letting go of
// paths, so the thread that waits for the checkers (the window thread, too) keeps running their
// handed-over calls as before. An entry's path goes only once the checker that claimed it has
// moved past it, so no checker reads a path that goes, and a checker that stalls holds back
// only the entry it judges. What the checkers leave is dropped with the entries after the check.
class PathReleaser {
 public:
  // work_list, cursor, claim_limit and progress (one per checker) are those the checkers were
  // given; all outlive the releaser.
  PathReleaser(std::vector<File>& work_list, const std::atomic<uint32_t>& cursor,
               uint32_t claim_limit, std::span<const CheckerProgress> progress);
  PathReleaser(const PathReleaser&) = delete;
  PathReleaser& operator=(const PathReleaser&) = delete;

  // How many entries a checker claims between two calls of ReleaseUnlessBusy: a call reads the
  // progress of every checker, and lets go of what they judged since the last.
  static constexpr uint32_t kClaimsBetween = 2048;

  // A checker, now and then: lets go of the paths of the entries judged by now, unless another
  // checker is at it.
  void ReleaseUnlessBusy();
  // A checker that has claimed its last entry: the same, after any other checker at it.
  void Release();

 private:
  void ReleaseJudged();  // under lock_
  void FetchAhead(uint32_t index, uint32_t judged_below) const;
  bool InFlight(uint32_t index) const;
  void ReleaseIfDropped(uint32_t index);

  std::vector<File>& workList_;
  const std::atomic<uint32_t>& cursor_;
  const uint32_t claimLimit_;
  const std::span<const CheckerProgress> progress_;
  std::mutex lock_;
  // Under lock_: entries below released_ are done with, but for those held back, which a
  // checker was judging when they were passed.
  uint32_t released_ = 0;
  std::vector<uint32_t> heldBack_;
  std::vector<uint32_t> inFlight_;  // what the checkers judged at the last look
};
