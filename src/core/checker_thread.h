#pragma once

#include <cstdint>
#include <vector>

#include "core/builtin_texts.h"
#include "core/file_entry.h"
#include "core/latest_position.h"
#include "core/run_view.h"
#include "core/timestamp.h"
#include "toolkit/mutex.h"
#include "toolkit/thread.h"

// One of the threads that check local files in parallel. Each claims the next entry of the
// shared work list under the lock, judges its local file and marks it up to date by setting its
// size to 0; it ends at the end marker. It changes only the entries it claimed, and only their
// size. Checkers share the cursor and the lock and nothing else; the work list, the cursor, the
// lock and the view outlive them. Make it with MakeThread: it starts at once.
class TCheckerThread : public TThread {
 public:
  // causes: the sentences that end the box of a file that cannot be read.
  TCheckerThread(RunView* view, TMutex& lock, uint32_t& nextIndex, std::vector<File>& files,
                 int32_t quickCheck, Timestamp storedTimestamp, const CauseTexts& causes = {});

 protected:
  void Execute() override;

 private:
  // The entry at the shared cursor, which moves on unless that entry is the end marker.
  File& Claim();
  // Brings the entries this checker will likely claim next into its cache while it checks this
  // one: the claim reads its entry under the lock, and a read that waits on memory or on another
  // processor's cache there holds up every checker.
  void FetchLikelyNext(uint32_t index);
  void Check(File& entry);
  bool UpToDateByContent(const std::u16string& path, const File& entry);

  int32_t quickCheck_;  // 1: non-critical files are judged by timestamp; 0: every file is hashed
  Timestamp storedTimestamp_;
  std::vector<File>& files_;
  uint32_t& nextIndex_;
  TMutex& lock_;
  RunView* view_;  // shows the position on the total bar
  const CauseTexts causes_;
  // The running program's file name: an entry of that name is delivered beside it, and is
  // judged there (SelfDownloadTarget).
  const std::u16string ownName_;
  uint32_t previousClaim_ = 0;  // the claim before the last, for the distance between claims
  uint64_t position_ = 0;       // the entry claimed last, which the bar shows; set under the lock
  // position_ on its way to the bar. The window thread writes it: on a cache line of its own,
  // so that setting position_ under the lock does not wait for that line to come back.
  alignas(64) LatestPosition shown_;
};
