#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/decode_pool.h"
#include "core/delivery_request.h"
#include "core/file_entry.h"

class RunContext;
struct DeliveryState;

// The requests of a delivery, cut as a delivery on one connection cuts them: each large entry
// alone, then batches of the rest by the batch limits. [first, end) of the work list each.
struct PlannedRequest {
  DeliveryRequest::Kind kind;
  size_t first;
  size_t end;
};
std::vector<PlannedRequest> PlanRequests(const std::vector<File>& work_list);

// A delivery with several requests in flight, each on a thread of its own, and exactly the
// outcome of the same delivery on one connection: the coordinating (worker) thread installs the
// entries and reports them, boxes and failures included, in the work list's order. A failure
// stops the requests after it, and nothing they fetched is installed.
class ParallelDelivery {
 public:
  // The run's delivery state must be set up for the work list (counters, the total bar).
  ParallelDelivery(RunContext& run, const std::vector<File>& work_list, std::u16string own_name);
  ~ParallelDelivery();
  ParallelDelivery(const ParallelDelivery&) = delete;
  ParallelDelivery& operator=(const ParallelDelivery&) = delete;

  // As DeliveryRun::DeliverAll from its first request on: true when the run may end normally.
  bool DeliverAll();

 private:
  struct Running;

  void StartRequests(const std::vector<PlannedRequest>& plan, size_t& next);
  bool ReplayFront(const std::vector<PlannedRequest>& plan, size_t& next);
  bool Install(FinishedEntry& entry);
  void ReportFailure(const RequestFailure& failure);
  void NameInStatus(size_t index);
  void MoveStatusPast(size_t index);
  void ShowProgress();
  uint64_t ReceivedBytes() const;

  RunContext& w_;
  DeliveryState& s_;
  RequestShared shared_;
  const size_t connections_;
  DecodePool pool_;  // up to one decoding thread per processor, beside the connections
  std::deque<std::unique_ptr<Running>> running_;  // in the list's order
  uint64_t receivedByEnded_ = 0;                  // the bytes of the requests already replayed
  size_t statusEntry_ = 0;                        // the first entry not yet installed or reported
  size_t shownEntry_ = SIZE_MAX;                  // the entry the status line names
  bool labelsShown_ = false;
};
