#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "core/builtin_texts.h"
#include "core/checker_progress.h"
#include "core/file_entry.h"
#include "core/file_lanes.h"
#include "core/latest_position.h"
#include "core/path_releaser.h"
#include "core/run_view.h"
#include "core/timestamp.h"
#include "toolkit/thread.h"

// One of the threads that check local files in parallel. Each claims the next entry of the
// shared work list by moving the shared cursor on, judges its local file and marks it up to date
// by setting its size to 0; it ends at the claim limit, the index of the list's first end
// marker. It changes only the entries it claimed, and only their size; in a quick check, now and
// then, it also lets go of the paths of the entries that every checker has found up to date
// (PathReleaser). Checkers share the cursor and the releaser and nothing else; the work list,
// the cursor, the releaser and the view outlive them. Make it with MakeThread: it starts at
// once.
//
// In a full check, where every file is hashed, a checker keeps several files in flight and
// hashes them side by side in the lanes of a FileLanes.
class TCheckerThread : public TThread {
 public:
  // claimLimit: no entry at or after it is claimed; at most the index of the list's first end
  // marker. progress, releaser: where a checker of a quick check says where it stands, and
  // what lets go of the paths of the entries found up to date (null: neither; a full check
  // judges out of order). causes: the sentences that end the box of a file that cannot be read.
  // checkers: how many share the cursor; a checker keeps no more files in flight than its share
  // of those left, so that a short list still spreads over every checker.
  TCheckerThread(RunView* view, std::atomic<uint32_t>& nextIndex, uint32_t claimLimit,
                 CheckerProgress* progress, PathReleaser* releaser, std::vector<File>& files,
                 int32_t quickCheck, Timestamp storedTimestamp, const CauseTexts& causes = {},
                 unsigned checkers = 1);

 protected:
  void Execute() override;

 private:
  // The entry at the shared cursor, which moves on; null once the cursor has reached the claim
  // limit.
  File* Claim();
  void ShowPosition();
  bool FrameDue();
  void FetchLikelyNext(uint32_t index) const;

  enum class Verdict { AsItIs, UpToDate, ByContent };
  const std::u16string& JudgedPath(const File& entry) const;
  Verdict Judge(const File& entry, const std::u16string& path) const;

  // The quick check: one entry after the other.
  void CheckInTurn();
  void Check(File& entry);
  template <typename ByContent>
  void Settle(File& entry, ByContent by_content);
  bool UpToDateByContent(const std::u16string& path, const File& entry);

  // The full check: entries claimed while a lane is free and the share allows, files hashed
  // side by side.
  void CheckInLanes();
  bool WantsAnother(const FileLanes& lanes) const;
  void ClaimIntoLanes(File& entry, FileLanes& lanes);
  void ShowBeforeHashing();
  void ShowUnreadable(const HashResult& hashed);

  int32_t quickCheck_;  // 1: non-critical files are judged by timestamp; 0: every file is hashed
  Timestamp storedTimestamp_;
  std::vector<File>& files_;
  std::atomic<uint32_t>& nextIndex_;
  const uint32_t claimLimit_;
  CheckerProgress* const progress_;
  PathReleaser* const releaser_;
  const unsigned checkers_;
  RunView* view_;  // shows the position on the total bar
  const CauseTexts causes_;
  // The running program's file name: an entry of that name is delivered beside it, and is
  // judged there (SelfDownloadTarget).
  const std::u16string ownName_;
  // Where an entry named ownName_ is judged, made once: every other entry is judged at its own
  // path, which is then used as it is, without a copy per entry.
  const std::u16string ownTarget_;
  uint64_t position_ = 0;  // the entry claimed last, which the bar shows
  // When a position last went out to the bar, in performance counter ticks, and how many claims
  // ago the clock was read.
  static constexpr int64_t kFramesPerSecond = 60;
  const int64_t frameTicks_;
  int64_t shownAt_ = 0;
  uint32_t claimsSinceReading_ = 0;
  // position_ on its way to the bar. The window thread writes it: on a cache line of its own,
  // so that the claims of this checker do not wait for that line to come back.
  alignas(64) LatestPosition shown_;
};
