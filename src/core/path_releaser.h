#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "core/checker_progress.h"
#include "core/file_entry.h"

// Lets go of the paths of the entries that the checkers of a quick check found to need nothing
// (size 0), on a thread of its own while the checkers go on. Every such entry is dropped from
// the work list after the check; freeing a hundred thousand paths takes a few milliseconds that
// would otherwise follow the check. One thread frees them all, in the list's order, so the
// frees neither contend in the allocator nor touch the entries the checkers are reading.
//
// It follows the checkers through the shared cursor and their progress alone, and never waits
// for the window thread or for a checker: the thread that waits for the checkers (the window
// thread, too) keeps running their handed-over calls meanwhile, and ends the releaser once they
// have ended. An entry's path goes only once the checker that claimed it has moved past it, so
// no checker reads a path this thread frees, and a checker that stalls holds back only the entry
// it judges.
class PathReleaser {
 public:
  // Starts at once. work_list, cursor, claim_limit and progress (one per checker) are those the
  // checkers were given; all outlive the releaser.
  PathReleaser(std::vector<File>& work_list, const std::atomic<uint32_t>& cursor,
               uint32_t claim_limit, std::span<const CheckerProgress> progress);
  // Call once every checker has ended (and only then): lets go of the paths of what they
  // judged that is still held, and ends the thread.
  ~PathReleaser();
  PathReleaser(const PathReleaser&) = delete;
  PathReleaser& operator=(const PathReleaser&) = delete;

 private:
  void Follow();
  // Waits a round, or less once the checkers have ended; true when they have.
  bool WaitRound();
  // Lets go of every dropped entry judged by now; true when every entry was judged.
  bool ReleaseJudged();
  void FetchAhead(uint32_t index, uint32_t judged_below) const;
  bool InFlight(uint32_t index) const;
  void ReleaseIfDropped(uint32_t index);

  std::vector<File>& workList_;
  const std::atomic<uint32_t>& cursor_;
  const uint32_t claimLimit_;
  const std::span<const CheckerProgress> progress_;
  // The releaser's thread alone: entries below released_ are done with, but for those held
  // back, which a checker was judging when the releaser passed them.
  uint32_t released_ = 0;
  std::vector<uint32_t> heldBack_;
  std::vector<uint32_t> inFlight_;  // what the checkers judged at the last look
  std::mutex lock_;
  std::condition_variable ended_;
  bool checkersEnded_ = false;  // under lock_
  std::thread thread_;          // last: starts once everything it uses is made
};
