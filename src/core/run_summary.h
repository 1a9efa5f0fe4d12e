#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How an update run ended, as its summary line tells the operator.
enum class RunOutcome {
  UpToDate,        // nothing was delivered: every file was in place
  Delivered,       // the delivery completed and every stream had its entry's digest
  Failed,          // a failure was reported; the buttons are enabled again
  FailedAndEnded,  // the delivery failed and the launcher ends
  ListRefused,     // the list was not trusted (signature, number or age)
  Stopped,         // the run was told to stop: the window is closing
  HandedOver,      // a self-update's script takes over
};

// What the support log's last line of a run says of it.
struct RunSummary {
  size_t installedFiles = 0;
  uint64_t fetchedBytes = 0;  // the list and the streams received from the server
  uint64_t resumedBytes = 0;  // taken from streams an earlier attempt had kept
  size_t retries = 0;
  double seconds = 0;
  RunOutcome outcome = RunOutcome::Failed;
};

// One plain line, e.g. "Summary: 12 files, 24.1 MB fetched, 3.2 MB resumed, 2 retries, 41.0 s,
// download complete". Amounts are in decimal units, as the window shows them.
std::u16string SummaryLine(const RunSummary& summary);
