#include "core/checker_thread.h"

#include <algorithm>
#include <mutex>

#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "core/path_rules.h"
#include "os/file.h"
#include "os/module_folder.h"

TCheckerThread::TCheckerThread(RunView* view, TMutex& lock, uint32_t& nextIndex,
                               std::vector<File>& files, int32_t quickCheck,
                               Timestamp storedTimestamp, const CauseTexts& causes)
    : TThread(false),
      quickCheck_(quickCheck),
      storedTimestamp_(storedTimestamp),
      files_(files),
      nextIndex_(nextIndex),
      lock_(lock),
      view_(view),
      causes_(causes),
      ownName_(os::ModuleFileName()) {}

void TCheckerThread::Execute() {
  for (;;) {
    File& entry = Claim();
    if (entry.IsEndMarker()) return;
    Check(entry);
  }
}

File& TCheckerThread::Claim() {
  std::unique_lock guard(lock_);
  const uint32_t index = nextIndex_;
  File& entry = files_[index];
  if (!entry.IsEndMarker()) nextIndex_ = index + 1;
  position_ = index;
  guard.unlock();
  FetchLikelyNext(index);
  // Only queued, and after the lock is released: handing a call over wakes the window thread,
  // which would stall every other checker waiting for the lock. A call still waiting shows this
  // position when it runs, so a new one is queued only when none waits: a quick check claims
  // entries far faster than the window thread could paint each.
  if (shown_.Record(static_cast<int64_t>(position_))) {
    RunView* const view = view_;
    LatestPosition* const shown = &shown_;
    Queue([view, shown] { view->ShowCheckPosition(shown->TakeForDisplay()); });
  }
  return entry;
}

void TCheckerThread::FetchLikelyNext(uint32_t index) {
  // The checkers claim in turn, so the next claim lands about as far ahead as this one did from
  // the previous; a few entries either side of that cover the checkers' drift.
  constexpr uint32_t kSpread = 3;
  const uint32_t stride = index - previousClaim_;
  previousClaim_ = index;
  const size_t likely = static_cast<size_t>(index) + stride;
  const size_t first = likely > kSpread ? likely - kSpread : 0;
  const size_t end = std::min(likely + kSpread + 1, files_.size());
  // A hint only: the entries are read under the lock as before, and nothing is read here.
  for (size_t at = first; at < end; ++at) __builtin_prefetch(files_.data() + at);
}

// An entry is judged where the delivery puts it: one named like the running program beside it,
// so that a copy delivered there is not fetched again on every start.
void TCheckerThread::Check(File& entry) {
  if (entry.size == 0) return;  // nothing to deliver for it in the first place
  const std::u16string path = SelfDownloadTarget(entry.path, ownName_);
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
