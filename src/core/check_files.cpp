#include "core/check_files.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "core/checker_thread.h"
#include "core/path_releaser.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/processors.h"

namespace {

// Read once, when the program starts.
const unsigned kProcessorCount = std::max(1u, os::LogicalProcessorCount());

void WaitNewestFirst(std::vector<ThreadHandle<TCheckerThread>>& checkers) {
  while (!checkers.empty()) {
    checkers.back()->WaitFor();
    checkers.pop_back();
  }
}

// Drops the entries of size 0 (those found up to date, those that needed nothing, the end
// marker) and adds up the sizes of the rest, which keep their order: one pass over a list that
// a quick check leaves mostly to drop.
uint64_t KeepEntriesToDeliver(std::vector<File>& work_list) {
  uint64_t total = 0;
  auto kept = work_list.begin();
  for (auto entry = work_list.begin(); entry != work_list.end(); ++entry) {
    if (entry->size == 0) continue;
    total += static_cast<uint64_t>(entry->size);
    if (kept != entry) *kept = std::move(*entry);
    ++kept;
  }
  work_list.erase(kept, work_list.end());
  return total;
}

// The index of the list's first end marker: the checkers claim no entry from there on, so that
// a list holding an entry that reads as the marker (size 0, no path) is checked only up to it.
uint32_t FirstEndMarkerIndex(const std::vector<File>& work_list) {
  const auto marker = std::find_if(work_list.begin(), work_list.end(),
                                   [](const File& entry) { return entry.IsEndMarker(); });
  return static_cast<uint32_t>(marker - work_list.begin());
}

// The checkers' shared cursor on a cache line of its own: every claim writes it, and no other
// data is to travel between processors with it.
struct alignas(64) ClaimCursor {
  std::atomic<uint32_t> next_index{0};
};

}  // namespace

unsigned CheckerCount() { return kProcessorCount; }

void MoveCriticalFirst(std::vector<File>& work_list) {
  MoveToFront(work_list, [](const File& entry) { return entry.critical; });
}

uint64_t CheckEntries(std::vector<File>& work_list, bool quick_check, Timestamp stored_timestamp,
                      RunView* view, unsigned checkers, const CauseTexts& causes) {
  CloseWorkList(work_list);  // every checker stops at its end marker
  const uint32_t claim_limit = FirstEndMarkerIndex(work_list);
  ClaimCursor cursor;
  const unsigned count = std::max(1u, checkers);
  // A full check judges out of order, and few entries, each for far longer.
  std::vector<CheckerProgress> progress(quick_check ? count : 0);
  std::optional<PathReleaser> releaser;
  if (quick_check) releaser.emplace(work_list, cursor.next_index, claim_limit, progress);
  {
    std::vector<ThreadHandle<TCheckerThread>> running;
    for (unsigned i = 0; i < count; ++i) {
      CheckerProgress* const says_to = quick_check ? &progress[i] : nullptr;
      PathReleaser* const releases_with = releaser ? &*releaser : nullptr;
      running.push_back(MakeThread<TCheckerThread>(view, cursor.next_index, claim_limit, says_to,
                                                   releases_with, work_list, quick_check ? 1 : 0,
                                                   stored_timestamp, causes, count));
    }
    WaitNewestFirst(running);
  }
  const uint64_t total = KeepEntriesToDeliver(work_list);
  if (!work_list.empty()) CloseWorkList(work_list);  // the delivery stops at its end marker
  return total;
}

bool CheckFiles(RunContext& run, std::vector<File>& work_list, bool quick_check,
                Timestamp stored_timestamp) {
  if (run.Stopped()) return false;
  MoveCriticalFirst(work_list);
  run.SetStatus(StatusKey::CheckingFiles);
  run.Pending().SetTotalMax(static_cast<int64_t>(work_list.size()));
  run.Pending().SetTotalPosition(0);
  run.Display();
  run.Delivery().totalBytes = CheckEntries(work_list, quick_check, stored_timestamp, &run.View(),
                                           CheckerCount(), run.Settings().causes);
  run.Pending().SetStatusText(u"");  // the status key stays
  run.Display();
  return !run.Stopped();
}
