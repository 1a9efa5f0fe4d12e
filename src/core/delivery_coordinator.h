#pragma once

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
#include "core/request_plan.h"
#include "core/run_failure.h"

class RunContext;
struct DeliveryState;

// The requests of one delivery, from one connection to sixteen, installed and reported in the
// work list's order: the coordinating (worker) thread moves each finished file over its target,
// shows the progress merged from every request, and reports the first failure, after which the
// requests behind it are stopped and nothing more is installed. On one connection the request
// runs on the worker's own thread and each of its events is handled as it comes; on several,
// each request has a thread of its own, batches are decoded on a pool beside them, and the
// front request's events are replayed in order.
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

  // The events of a request on the worker's own thread.
  void StreamStarted(size_t index) override;
  bool Finished(FinishedEntry entry) override;
  void Received() override;

  bool DeliverInline(const std::vector<PlannedRequest>& plan);
  bool DeliverParallel(const std::vector<PlannedRequest>& plan);
  void StartRequests(const std::vector<PlannedRequest>& plan, size_t& next);
  bool ReplayFront(const std::vector<PlannedRequest>& plan, size_t& next);
  void EndFront();
  bool Install(FinishedEntry& entry);
  void Fail(const RequestFailure& failure);
  void Report(RunFailure failure);
  void NameInStatus(size_t index, bool display = true);
  void MoveStatusPast(size_t index);

  RunContext& w_;
  DeliveryState& s_;
  RequestShared shared_;
  const size_t connections_;
  bool report_ = true;
  std::optional<DecodePool> pool_;  // on several connections: one decoding thread per processor
  std::deque<std::unique_ptr<Running>> running_;  // in the list's order
  uint64_t receivedByEnded_ = 0;                  // the bytes of the requests already replayed
  size_t statusEntry_ = 0;                        // the first entry not yet installed or reported
  size_t shownEntry_ = SIZE_MAX;                  // the entry the status line names
  std::optional<RunFailure> installFailure_;      // why an entry could not be installed
  std::optional<RunFailure> failure_;             // the delivery's failure
  bool labelsShown_ = false;
};

// The connections a delivery uses: the settings' number, at most one per processor.
size_t DeliveryConnections(uint32_t wanted);
