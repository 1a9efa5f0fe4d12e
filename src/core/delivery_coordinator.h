#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/decode_pool.h"
#include "core/delivery_request.h"
#include "core/file_entry.h"
#include "core/install_pool.h"
#include "core/progress_text.h"
#include "core/request_plan.h"
#include "core/run_failure.h"

class RunContext;
struct DeliveryState;

// The requests of one delivery, from one connection to sixteen: the coordinating (worker) thread
// moves each file over its target as soon as it arrived whole with its digest, whatever the
// files before it, shows the progress merged from every request, and reports the first failure,
// after which the other requests are stopped (what they finished whole is still installed). On
// one connection the request runs on the worker's own thread and each of its events is handled
// as it comes; on several, each request has a thread of its own and batches are decoded on a
// pool beside them.
class DeliveryCoordinator final : private RequestEvents {
 public:
  // The run's delivery state must be set up for the work list (counters, the total bar).
  DeliveryCoordinator(RunContext& run, const std::vector<File>& work_list, std::u16string own_name,
                      size_t connections);
  ~DeliveryCoordinator();
  DeliveryCoordinator(const DeliveryCoordinator&) = delete;
  DeliveryCoordinator& operator=(const DeliveryCoordinator&) = delete;

  // Delivers the planned requests. True when every one ended; false after the first failure,
  // which is reported as the run's failure, or, with `report` false, only kept (Failure) for the
  // caller to report.
  bool Deliver(const std::vector<PlannedRequest>& plan, bool report = true);
  const std::optional<RunFailure>& Failure() const { return failure_; }

  // The bytes every request received, those running included.
  uint64_t ReceivedBytes() const;
  // Shows the merged progress now.
  void ShowProgress();

 private:
  struct Running;
  class QueuedEvents;

  struct InFlight {
    size_t index;
    uint64_t consumed;
  };

  // The events of a request on the worker's own thread.
  void StreamStarted(size_t index) override;
  bool Finished(FinishedEntry entry) override;
  void Received() override;
  void Waiting() override;

  bool DeliverInline(const std::vector<PlannedRequest>& plan);
  bool DeliverParallel(const std::vector<PlannedRequest>& plan);
  void StartRequests(const std::vector<PlannedRequest>& plan, size_t& next);
  bool InstallArrived();
  bool EndRequestsThatEnded();
  void StopRequests();
  void EndFront();
  void Absorb(const DeliveryRequest& request);
  bool Install(FinishedEntry& entry);
  void InstallFailed(const os::SystemError& error, const File& file);
  bool HandToInstalls(std::deque<FinishedEntry>& finished);
  bool CollectInstalls();
  void Fail(const RequestFailure& failure);
  void Report(RunFailure failure);
  void NameInStatus(size_t index);
  std::vector<InFlight> EntriesInFlight();
  void FollowArrivingFile();
  bool ShowRetryCountdown();

  RunContext& w_;
  DeliveryState& s_;
  RequestShared shared_;
  const size_t connections_;
  bool report_ = true;
  std::optional<DecodePool> pool_;  // on several connections: one decoding thread per processor
  std::optional<InstallPool> installs_;  // on several connections: the threads that move files
  std::deque<std::unique_ptr<Running>> running_;  // in the list's order
  uint64_t receivedByEnded_ = 0;                  // the bytes of the requests that ended
  size_t shownEntry_ = SIZE_MAX;                  // the entry the status line names
  std::chrono::steady_clock::time_point shownSince_{};
  TimeLeftEstimate timeLeft_;
  TimeLeftTexts timeLeftTexts_;
  bool retryShown_ = false;  // the status line counts down to a retry
  int64_t retryShownSeconds_ = 0;
  std::optional<RunFailure> installFailure_;  // why an entry could not be installed
  std::optional<RunFailure> failure_;         // the delivery's failure
  bool labelsShown_ = false;
};

// The connections a delivery uses: the settings' number, at most one per processor.
size_t DeliveryConnections(uint32_t wanted);
