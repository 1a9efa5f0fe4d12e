#pragma once

#include <cstdint>
#include <optional>

#include "core/download_settings.h"
#include "core/run_context.h"
#include "core/run_steps.h"
#include "core/run_view.h"
#include "core/timestamp.h"
#include "core/worker_start_fault.h"
#include "toolkit/thread.h"

// The update worker: a thread that runs one update run's steps (RunSteps), from the list to an
// up-to-date client folder, then ends. It shows what it does only through its view. Make it
// with MakeDownloaderThread, which first checks that it can run; code whose settings are known
// to be good (a test, a class derived for one) may use MakeThread.
class TDownloaderThread : public TThread {
 public:
  // The address ends with "/". The stored timestamp and the view stay the caller's and outlive
  // the worker; the worker reads the timestamp and, after a complete delivery, advances it.
  TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                    const DownloadSettings& settings);

  // True once the run handed over to update.bat and asked the application to end.
  bool ReplacedItself() const { return replacedItself_; }

 protected:
  void Execute() override;
  // The performance counter, read before a transfer and at every received chunk. Tests replace
  // it to control the speed the worker computes.
  virtual int64_t ReadCounter();
  int64_t CounterFrequency() const { return run_.CounterFrequency(); }
  // Bytes of the manifest received so far in the running transfer.
  size_t ManifestBytes() const { return steps_.ListBytes(); }
  const DownloadSettings& Settings() const { return run_.Settings(); }
  // Sum of the sizes verification left to deliver.
  uint64_t TotalBytes() const { return run_.Delivery().totalBytes; }
  // The run's shared state, for a test that drives one step of it.
  RunContext& Context() { return run_; }

 private:
  RunContext run_;
  RunSteps steps_;
  bool replacedItself_ = false;
};

// A worker made for the settings, or why none can run.
struct WorkerStart {
  ThreadHandle<TDownloaderThread> worker;  // empty with a fault
  std::optional<WorkerStartFault> fault;
};

// Why no run can start with these settings, checked in this order: libcurl cannot be set up, or
// the address does not end with "/". None when a run can start.
std::optional<WorkerStartFault> RunStartFault(const DownloadSettings& settings);

// Makes the worker, as MakeThread would, unless libcurl cannot be set up or the address does not
// end with "/" (RunStartFault). The caller shows the fault's box and ends the process with its exit
// code (WorkerStartBox, WorkerStartExitCode), as the launcher does before any run.
WorkerStart MakeDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                                 const DownloadSettings& settings);
