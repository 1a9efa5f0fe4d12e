#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/delivery_state.h"
#include "core/download_settings.h"
#include "core/pending_display.h"
#include "core/retry_budget.h"
#include "core/run_failure.h"
#include "core/run_view.h"
#include "core/status_key.h"
#include "core/transfer.h"

// What the steps of one update run share: the settings, the view and the display changes on
// their way to it, the transfer session (the shared handle, the limits, the stop), the delivery's
// state, and the one way a failure is reported. The worker makes one per run and hands it to
// the check, the delivery and the self-update; none of them knows the worker.
class RunContext {
 public:
  // What carries a request to the server and its reply back, when not the transfer library:
  // a fuzz target replays replies through it.
  using Transport = std::function<TransferResult(const std::string& address, TransferCallback write,
                                                 void* state, const TransferOptions& options)>;

  // counter: the performance counter, read before a transfer and at every received chunk;
  // stopped: whether the run was asked to stop (the window is closing).
  RunContext(const DownloadSettings& settings, RunView& view, std::function<int64_t()> counter,
             std::function<bool()> stopped, Transport transport = {});
  ~RunContext();
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  const DownloadSettings& Settings() const { return settings_; }
  RunView& View() { return view_; }

  // The display changes recorded so far; Display hands them to the view.
  PendingDisplay& Pending() { return pending_; }
  void Display();
  void SetButtons(bool enabled);
  void ShowTaskbarState(TaskbarProgress::State state);

  // The language table's text of a status key.
  std::u16string Text(StatusKey key) const;
  void SetStatus(StatusKey key);
  // The "Downloading " status, followed by the path of the file.
  void SetDownloadingStatus(const std::u16string& path);

  // Shows a box of the run's steps once every change handed to the view before it is shown (the
  // view settles first): a box always comes after the progress it follows.
  void ShowBox(const MessageBoxRequest& box);

  // Every failure of a run is reported the same way, once: the "Could not update files" status,
  // and the failure's one box (FailureBox). None once the run was asked to stop: its transfers
  // are aborted, and a box would hold the closing window.
  void Fail(const RunFailure& failure);
  // Fail with a box of the step's own words, with the error icon.
  void ReportFailure(const std::u16string& text, const std::u16string& caption,
                     const FailureCause& cause = {});
  // Fail with the box of a transfer: it names what could not be downloaded.
  void ReportFailedTransfer(const std::u16string& what, const FailureCause& cause = {});
  // Whether a failure was reported in this run (its summary says so).
  bool Failed() const { return failed_; }

  // Every request of a run: bounded by the settings' limits, aborted once the run is stopped
  // (or once the options' own stop says so). Safe on any thread: it reads only what the run
  // never changes.
  TransferResult Transfer(TransferHandle& handle, const std::string& address,
                          TransferCallback write, void* state, const TransferOptions& options = {});
  // The run's shared transfer handle: made by OpenHandle (false when that failed), kept until
  // ReleaseHandle.
  bool OpenHandle();
  TransferHandle& Handle() { return *handle_; }
  bool HasHandle() const { return handle_ != nullptr; }
  void ReleaseHandle() { handle_.reset(); }

  bool Stopped() const { return stopped_(); }
  int64_t ReadCounter() const { return counter_(); }
  int64_t CounterFrequency() const { return frequency_; }

  DeliveryState& Delivery() { return delivery_; }
  const DeliveryState& Delivery() const { return delivery_; }

  // What names the list the run delivers: its number, or its digest when it has none. Bytes an
  // interrupted run kept for a file continue only a run of the same list.
  void SetListIdentity(std::string identity) { listIdentity_ = std::move(identity); }
  const std::string& ListIdentity() const { return listIdentity_; }
  // The "Connection lost, trying again in N s" status.
  void SetRetryingStatus(int64_t seconds);
  // The pauses and the outage time of the run's transfers that failed transiently.
  RetryBudget& Retry() { return retry_; }
  // On the worker's thread, after a transient failure of a transfer that nothing else waits for
  // (the list's): the attempt-th pause in a row, counted down on the status line. False when the
  // run's outages have lasted their limit or the run was stopped meanwhile.
  bool WaitToRetry(size_t attempt);

 private:
  DownloadSettings settings_;
  RunView& view_;
  std::function<int64_t()> counter_;
  std::function<bool()> stopped_;
  Transport transport_;
  CurlGlobal curlGlobal_;
  int64_t frequency_ = 1;
  std::string caBundle_;
  std::unique_ptr<TransferHandle> handle_;
  PendingDisplay pending_;
  DeliveryState delivery_;
  std::string listIdentity_;
  RetryBudget retry_;
  bool failed_ = false;
};
