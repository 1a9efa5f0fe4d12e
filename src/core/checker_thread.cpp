#include "core/checker_thread.h"

#include <algorithm>

#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "core/path_rules.h"
#include "os/clock.h"
#include "os/file.h"
#include "os/module_folder.h"

TCheckerThread::TCheckerThread(RunView* view, std::atomic<uint32_t>& nextIndex, uint32_t claimLimit,
                               CheckerProgress* progress, PathReleaser* releaser,
                               std::vector<File>& files, int32_t quickCheck,
                               Timestamp storedTimestamp, const CauseTexts& causes,
                               unsigned checkers)
    : TThread(false),
      quickCheck_(quickCheck),
      storedTimestamp_(storedTimestamp),
      files_(files),
      nextIndex_(nextIndex),
      claimLimit_(claimLimit),
      progress_(progress),
      releaser_(releaser),
      checkers_(std::max(1u, checkers)),
      view_(view),
      causes_(causes),
      ownName_(os::ModuleFileName()),
      ownTarget_(SelfDownloadTarget(ownName_, ownName_)),
      frameTicks_(os::PerformanceFrequency() / kFramesPerSecond) {}

void TCheckerThread::Execute() {
  if (quickCheck_ == 0) {
    CheckInLanes();
    return;
  }
  CheckInTurn();
}

void TCheckerThread::CheckInTurn() {
  uint32_t lowest_next = 0;
  for (uint32_t claims = 1;; ++claims) {
    if (progress_) progress_->AboutToClaim(lowest_next);
    if (releaser_ && claims % PathReleaser::kClaimsBetween == 0) releaser_->ReleaseUnlessBusy();
    File* entry = Claim();
    const auto index = static_cast<uint32_t>(position_);
    if (progress_) progress_->Judging(index);
    if (!entry) break;
    FetchLikelyNext(index);
    Check(*entry);
    lowest_next = index + 1;
  }
  // Past every entry it claimed: what is judged by now goes, this checker's last ones too.
  if (releaser_) releaser_->Release();
}

// The checkers claim in turn, so this one's next claim lands about as many entries further on
// as there are checkers. A hint only, read by no one: the entry arrives while this one's file is
// looked up, instead of holding up the claim that follows.
void TCheckerThread::FetchLikelyNext(uint32_t index) const {
  const size_t likely = static_cast<size_t>(index) + checkers_;
  if (likely >= claimLimit_) return;
  const auto* first = reinterpret_cast<const char*>(files_.data() + likely);
  __builtin_prefetch(first);
  __builtin_prefetch(first + sizeof(File) - 1);
}

File* TCheckerThread::Claim() {
  // One atomic step: the cursor is all the checkers write in common, and a quick check spends
  // little more than a stat on an entry, so a lock around the claim, whose cache line would
  // travel between processors several times per entry, would hold every checker up. The step
  // hands each index to exactly one checker; the entries were written before the checkers
  // started, and their owner reads the results only after joining them. Release, so that a
  // thread following the checkers that sees the cursor past this claim sees what this checker
  // said before it (CheckerProgress::AboutToClaim); on x86 it costs nothing more.
  const uint32_t index = nextIndex_.fetch_add(1, std::memory_order_release);
  // The end marker's position too: the bar ends on the entry count.
  position_ = std::min(index, claimLimit_);
  ShowPosition();
  return index < claimLimit_ ? &files_[index] : nullptr;
}

void TCheckerThread::ShowPosition() {
  // Only queued: handing a call over wakes the window thread. A call still waiting shows this
  // position when it runs, so a new one is queued only when none waits. A quick check claims
  // entries far faster than the window thread could paint each, and every call it runs takes a
  // processor from the checkers: a position goes out at most once a frame, the last one always.
  if (position_ < claimLimit_ && !FrameDue()) return;
  if (shown_.Record(static_cast<int64_t>(position_))) {
    RunView* const view = view_;
    LatestPosition* const shown = &shown_;
    Queue([view, shown] { view->ShowCheckPosition(shown->TakeForDisplay()); });
  }
}

// The clock is read only every few claims: a reading costs about as much as a claim.
bool TCheckerThread::FrameDue() {
  constexpr uint32_t kClaimsPerReading = 16;
  if (++claimsSinceReading_ < kClaimsPerReading) return false;
  claimsSinceReading_ = 0;
  const int64_t now = os::PerformanceCounter();
  if (now - shownAt_ < frameTicks_) return false;
  shownAt_ = now;
  return true;
}

// An entry is judged where the delivery puts it: one named like the running program beside it,
// so that a copy delivered there is not fetched again on every start.
const std::u16string& TCheckerThread::JudgedPath(const File& entry) const {
  return entry.path == ownName_ ? ownTarget_ : entry.path;
}

TCheckerThread::Verdict TCheckerThread::Judge(const File& entry, const std::u16string& path) const {
  if (entry.size == 0) return Verdict::AsItIs;  // nothing to deliver for it in the first place
  if (!os::FileExists(path)) return Verdict::AsItIs;
  if (entry.once) return Verdict::UpToDate;  // it only has to exist
  if (entry.critical || quickCheck_ == 0) return Verdict::ByContent;
  // Not changed since the last complete update.
  return entry.timestamp > storedTimestamp_ ? Verdict::AsItIs : Verdict::UpToDate;
}

// An entry found up to date gets the size 0; one whose content tells is handed to by_content.
template <typename ByContent>
void TCheckerThread::Settle(File& entry, ByContent by_content) {
  const std::u16string& path = JudgedPath(entry);
  switch (Judge(entry, path)) {
    case Verdict::AsItIs:
      break;
    case Verdict::UpToDate:
      entry.size = 0;
      break;
    case Verdict::ByContent:
      by_content(path);
      break;
  }
}

void TCheckerThread::Check(File& entry) {
  Settle(entry, [&](const std::u16string& path) {
    if (UpToDateByContent(path, entry)) entry.size = 0;
  });
}

bool TCheckerThread::UpToDateByContent(const std::u16string& path, const File& entry) {
  ShowBeforeHashing();
  Digest digest{};
  const HashResult hashed = HashFile(path, digest);
  ShowUnreadable(hashed);
  return hashed && digest == entry.hash;
}

void TCheckerThread::CheckInLanes() {
  FileLanes lanes;
  bool claiming = true;
  for (;;) {
    while (claiming && WantsAnother(lanes)) {
      File* entry = Claim();
      claiming = entry != nullptr;
      if (entry) ClaimIntoLanes(*entry, lanes);
    }
    if (lanes.InFlight() == 0) return;  // nothing in flight: nothing was left to claim
    const FileLanes::Hashed hashed = lanes.Next();
    File& entry = files_[hashed.tag];
    if (hashed.digest && *hashed.digest == entry.hash) entry.size = 0;
  }
}

// Files beyond the share of those left would idle other checkers at the end of a short list;
// one is always allowed.
bool TCheckerThread::WantsAnother(const FileLanes& lanes) const {
  const size_t in_flight = lanes.InFlight();
  if (in_flight == 0) return true;
  const uint32_t claimed = std::min(nextIndex_.load(std::memory_order_relaxed), claimLimit_);
  const size_t share = (claimLimit_ - claimed) / checkers_;
  return in_flight < lanes.Capacity() && in_flight < share;
}

void TCheckerThread::ClaimIntoLanes(File& entry, FileLanes& lanes) {
  Settle(entry, [&](const std::u16string& path) {
    ShowBeforeHashing();
    ShowUnreadable(lanes.Add(path, static_cast<size_t>(&entry - files_.data())));
  });
}

// Hashing a large file takes a while: the bar shows which entry before it starts.
void TCheckerThread::ShowBeforeHashing() {
  RunView* const view = view_;
  const auto at = static_cast<int64_t>(position_);
  Synchronize([view, at] { view->ShowCheckPosition(at); });
}

// Shown from this checker while the others go on: the box holds only this thread.
void TCheckerThread::ShowUnreadable(const HashResult& hashed) {
  if (hashed.status == HashStatus::NotOpened) view_->ShowBox(UnreadableFileBox(hashed, causes_));
}
