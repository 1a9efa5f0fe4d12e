#include "core/checker_thread.h"

#include <algorithm>

#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "core/path_rules.h"
#include "os/file.h"
#include "os/module_folder.h"

TCheckerThread::TCheckerThread(RunView* view, std::atomic<uint32_t>& nextIndex, uint32_t claimLimit,
                               std::vector<File>& files, int32_t quickCheck,
                               Timestamp storedTimestamp, const CauseTexts& causes)
    : TThread(false),
      quickCheck_(quickCheck),
      storedTimestamp_(storedTimestamp),
      files_(files),
      nextIndex_(nextIndex),
      claimLimit_(claimLimit),
      view_(view),
      causes_(causes),
      ownName_(os::ModuleFileName()),
      ownTarget_(SelfDownloadTarget(ownName_, ownName_)) {}

void TCheckerThread::Execute() {
  while (File* entry = Claim()) Check(*entry);
}

File* TCheckerThread::Claim() {
  // One atomic step: the cursor is all the checkers write in common, and a quick check spends
  // little more than a stat on an entry, so a lock around the claim, whose cache line would
  // travel between processors several times per entry, would hold every checker up. Relaxed
  // is enough: the step hands each index to exactly one checker, the entries were written
  // before the checkers started, and their owner reads the results only after joining them.
  const uint32_t index = nextIndex_.fetch_add(1, std::memory_order_relaxed);
  // The end marker's position too: the bar ends on the entry count.
  position_ = std::min(index, claimLimit_);
  ShowPosition();
  return index < claimLimit_ ? &files_[index] : nullptr;
}

void TCheckerThread::ShowPosition() {
  // Only queued: handing a call over wakes the window thread. A call still waiting shows this
  // position when it runs, so a new one is queued only when none waits: a quick check claims
  // entries far faster than the window thread could paint each.
  if (shown_.Record(static_cast<int64_t>(position_))) {
    RunView* const view = view_;
    LatestPosition* const shown = &shown_;
    Queue([view, shown] { view->ShowCheckPosition(shown->TakeForDisplay()); });
  }
}

// An entry is judged where the delivery puts it: one named like the running program beside it,
// so that a copy delivered there is not fetched again on every start.
void TCheckerThread::Check(File& entry) {
  if (entry.size == 0) return;  // nothing to deliver for it in the first place
  const std::u16string& path = entry.path == ownName_ ? ownTarget_ : entry.path;
  if (!os::FileExists(path)) return;
  if (entry.once) {
    entry.size = 0;  // it only has to exist
  } else if (entry.critical || quickCheck_ == 0) {
    if (UpToDateByContent(path, entry)) entry.size = 0;
  } else if (!(entry.timestamp > storedTimestamp_)) {
    entry.size = 0;  // not changed since the last complete update
  }
}

bool TCheckerThread::UpToDateByContent(const std::u16string& path, const File& entry) {
  // Hashing a large file takes a while: the bar shows which entry before it starts.
  RunView* const view = view_;
  const auto at = static_cast<int64_t>(position_);
  Synchronize([view, at] { view->ShowCheckPosition(at); });
  Digest digest{};
  const HashResult hashed = HashFile(path, digest);
  // Shown from this checker while the others go on: the box holds only this thread.
  if (hashed.status == HashStatus::NotOpened) view_->ShowBox(UnreadableFileBox(hashed, causes_));
  return hashed && digest == entry.hash;
}
