#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/accepted_list.h"
#include "core/entry_set.h"
#include "core/file_entry.h"
#include "core/run_summary.h"
#include "core/step_result.h"
#include "core/timestamp.h"
#include "core/update_signature.h"

class RunContext;

// One update run, from the list to an up-to-date client folder, as a sequence of steps: the
// list's fetch, its trust (signature, number, age), its paths, the self-update, the check, the
// delivery and the stored timestamp. Each step returns a StepResult; the first that ends the run
// is followed by the run's one end. It runs on whatever thread calls Run: a worker thread, or
// the window thread itself (its checkers' calls are then run while it waits for them).
class RunSteps {
 public:
  // The stored timestamp stays the caller's: the run reads it and, after a complete delivery,
  // advances it.
  RunSteps(RunContext& run, Timestamp& stored_timestamp);
  RunSteps(const RunSteps&) = delete;
  RunSteps& operator=(const RunSteps&) = delete;

  // Runs every step until one ends the run, then the end; returns how the run ended.
  StepResult Run();

  // Bytes of the list received so far in the running transfer.
  size_t ListBytes() const { return manifest_.size(); }

 private:
  // The callbacks of the list's transfer, with the steps as their state: the body's length from
  // its header sets both bars; each chunk is kept and shown with the speed so far. A body longer
  // than the limits' manifestBytes ends the transfer as failed.
  static size_t ReadHeaderLine(char* data, size_t size, size_t count, void* steps);
  static size_t WriteListData(char* data, size_t size, size_t count, void* steps);

  StepResult Prepare();
  StepResult FetchList();
  StepResult TrustSignature();
  StepResult ReadList();
  StepResult TrustAge();
  StepResult CheckPaths();
  StepResult UpdateSelf();
  StepResult CheckFolder();
  StepResult Deliver();
  StepResult StoreTimestamp();
  void End(StepResult result, bool up_to_date);
  RunOutcome Outcome(StepResult result) const;
  RunSummary Summary(StepResult result) const;

  std::optional<std::string> FetchSignature();
  // The refusal of an untrusted list: the log says which check failed, the box that the list
  // is not the publisher's.
  StepResult RefuseList(ListTrust trust);
  ListTrust CheckListAge();
  void RememberAcceptedList();
  // Writes the file `name` in the game executable's folder (where data.dat lies); false when
  // that folder is reached through a link and the file is left unwritten.
  bool WriteBesideGame(const std::u16string& name, std::string_view bytes);

  RunContext& run_;
  Timestamp& storedTimestamp_;
  // When Run began, for the summary's time. Not the run's counter: tests script its readings
  // for the transfers alone.
  std::chrono::steady_clock::time_point runStart_;
  int64_t transferStart_ = 0;
  int64_t manifestLength_ = 0;  // the total bar's maximum: the list's announced length
  std::string manifest_;
  std::string listNumber_;  // the received list's number attribute, empty without one
  // Of a signed list: its SHA-256, and the list accepted last as the file beside data.dat holds
  // it (kept up to date when this run writes it).
  std::string listDigest_;
  std::optional<AcceptedList> accepted_;
  EntrySet entries_;
  File self_;
  std::vector<File> workList_;
  Timestamp manifestNewest_;
  Timestamp deliveredNewest_;
  // For the summary: the list was refused; the folder had nothing to deliver; every step ran.
  bool listRefused_ = false;
  bool upToDate_ = false;
  bool completed_ = false;
};
