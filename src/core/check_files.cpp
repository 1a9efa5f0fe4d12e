#include "core/check_files.h"

#include <algorithm>

#include "core/checker_thread.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/processors.h"
#include "toolkit/mutex.h"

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
// marker) and adds up the sizes of the rest, which keep their order.
uint64_t KeepEntriesToDeliver(std::vector<File>& work_list) {
  uint64_t total = 0;
  for (const File& entry : work_list) total += static_cast<uint64_t>(entry.size);
  std::erase_if(work_list, [](const File& entry) { return entry.size == 0; });
  return total;
}

// What every checker writes for every entry it claims: the lock and the cursor, together on a
// cache line of their own, so that a claim moves one line between processors and no other
// data travels with it.
struct alignas(64) ClaimState {
  TMutex lock;
  uint32_t next_index = 0;  // read and written only while the lock is held
};

}  // namespace

unsigned CheckerCount() { return kProcessorCount; }

void MoveCriticalFirst(std::vector<File>& work_list) {
  MoveToFront(work_list, [](const File& entry) { return entry.critical; });
}

uint64_t CheckEntries(std::vector<File>& work_list, bool quick_check, Timestamp stored_timestamp,
                      RunView* view, unsigned checkers, const CauseTexts& causes) {
  ClaimState claim;
  CloseWorkList(work_list);  // every checker stops at its end marker
  {
    std::vector<ThreadHandle<TCheckerThread>> running;
    for (unsigned i = 0; i < std::max(1u, checkers); ++i) {
      running.push_back(MakeThread<TCheckerThread>(view, claim.lock, claim.next_index, work_list,
                                                   quick_check ? 1 : 0, stored_timestamp, causes));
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
