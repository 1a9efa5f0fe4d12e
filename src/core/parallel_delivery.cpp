#include "core/parallel_delivery.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/delivery.h"
#include "core/progress_text.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/processors.h"
#include "os/system_error.h"
#include "toolkit/dialogs.h"

namespace {

// How often the coordinator shows the merged progress while it waits for the front request.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Requests started but not yet installed, per connection.
constexpr size_t kStagedRequestsPerConnection = 3;

// One thread per connection, and no more than there are processors to decode on.
size_t ConnectionsFor(const DownloadSettings& settings) {
  const size_t wanted =
      std::clamp<size_t>(settings.connections, 1, DownloadSettings::kMaxConnections);
  return std::max<size_t>(1, std::min<size_t>(wanted, os::LogicalProcessorCount()));
}

}  // namespace

std::vector<PlannedRequest> PlanRequests(const std::vector<File>& work_list) {
  std::vector<PlannedRequest> plan;
  const size_t end_marker = EndMarkerIndex(work_list);
  size_t i = 0;
  while (i != end_marker && work_list[i].size > LargeFileThreshold) {
    plan.push_back({DeliveryRequest::Kind::Single, i, i + 1});
    ++i;
  }
  uint32_t sum = 0;
  size_t items = 0;
  size_t list_bytes = 0;
  size_t batch_first = i;
  for (; i != end_marker; ++i) {
    sum += static_cast<uint32_t>(work_list[i].size);
    list_bytes += (items == 0 ? 0 : 1) + RequestListItem(work_list[i].path).size();
    ++items;
    const bool room =
        sum <= BatchLimit && items < BatchItemsLimit && list_bytes < BatchListBytesLimit;
    if (room && i + 1 != end_marker) continue;
    plan.push_back({DeliveryRequest::Kind::Batch, batch_first, i + 1});
    batch_first = i + 1;
    sum = 0;
    items = 0;
    list_bytes = 0;
  }
  return plan;
}

// A request with the thread it runs on; destroyed, it calls the request off and waits for it,
// and its staging files go with it.
struct ParallelDelivery::Running {
  DeliveryRequest request;
  std::thread thread;

  Running(RequestShared& shared, const PlannedRequest& planned)
      : request(shared, planned.kind, planned.first, planned.end) {}
  ~Running() {
    request.CallOff();
    if (thread.joinable()) thread.join();
  }
};

ParallelDelivery::ParallelDelivery(RunContext& run, const std::vector<File>& work_list,
                                   std::u16string own_name)
    : w_(run),
      s_(run.Delivery()),
      shared_(run, work_list, EndMarkerIndex(work_list), std::move(own_name),
              run.Text(StatusKey::FileInUse)),
      connections_(ConnectionsFor(run.Settings())),
      pool_(os::LogicalProcessorCount()) {
  shared_.decodePool = &pool_;
}

ParallelDelivery::~ParallelDelivery() {
  for (const auto& running : running_) running->request.CallOff();
  running_.clear();
}

bool ParallelDelivery::DeliverAll() {
  const std::vector<PlannedRequest> plan = PlanRequests(shared_.files);
  s_.sampleBytes = 0;
  size_t next = 0;
  for (;;) {
    StartRequests(plan, next);
    if (running_.empty()) break;
    if (!ReplayFront(plan, next)) return false;
    receivedByEnded_ += running_.front()->request.ReceivedBytes();
    running_.pop_front();
  }
  ShowProgress();
  s_.receivedBytes = receivedByEnded_;
  w_.SetStatus(s_.mismatchedStreams == 0 ? StatusKey::DownloadComplete : StatusKey::CouldNotUpdate);
  w_.Display();
  return true;
}

// Requests start in the list's order, as many transferring at once as there are connections.
// One that has ended and waits for the entries before it to be installed frees its connection
// (a long large file at the front would otherwise hold the others idle), but still counts
// towards kStagedRequestsPerConnection, so that only a few requests' files are staged at a time.
void ParallelDelivery::StartRequests(const std::vector<PlannedRequest>& plan, size_t& next) {
  const auto transferring = [this] {
    const std::lock_guard hold(shared_.lock);
    return static_cast<size_t>(std::count_if(running_.begin(), running_.end(),
                                             [](const auto& r) { return !r->request.Ended(); }));
  };
  while (next < plan.size() && running_.size() < connections_ * kStagedRequestsPerConnection &&
         transferring() < connections_) {
    auto running = std::make_unique<Running>(shared_, plan[next++]);
    DeliveryRequest& request = running->request;
    try {
      running->thread = std::thread([&request] { request.Run(); });
    } catch (const std::system_error&) {
      request.Run();  // no thread to be had: this one runs here, the next waits for it
    }
    running_.push_back(std::move(running));
  }
}

// Installs and reports the front request's entries as they finish, and its failure if it ended
// with one, and starts the next requests as others end meanwhile. False after a reported
// failure.
bool ParallelDelivery::ReplayFront(const std::vector<PlannedRequest>& plan, size_t& next) {
  DeliveryRequest& request = running_.front()->request;
  for (;;) {
    StartRequests(plan, next);  // in place of those that ended meanwhile
    std::deque<FinishedEntry> finished;
    bool ended = false;
    {
      std::unique_lock hold(shared_.lock);
      shared_.changed.wait_for(hold, kProgressInterval,
                               [&] { return !request.Finished().empty() || request.Ended(); });
      finished.swap(request.Finished());
      ended = request.Ended();
    }
    for (FinishedEntry& entry : finished) {
      if (!Install(entry)) return false;
    }
    ShowProgress();
    if (ended && finished.empty()) break;
  }
  if (!request.Failure()) return true;
  ReportFailure(*request.Failure());
  return false;
}

// A stream with another digest than its entry's never replaces the target: the box says so and
// the delivery goes on, but the run will not count the client as up to date.
bool ParallelDelivery::Install(FinishedEntry& entry) {
  const File& file = shared_.files[entry.index];
  NameInStatus(entry.index);
  MoveStatusPast(entry.index);
  if (!entry.file) {
    ++s_.mismatchedStreams;
    w_.View().Settle();
    ShowMessage(u"Hashes mismatch!", file.path, MessageIcon::Error);
    return true;
  }
  try {
    entry.file->Commit();
    entry.file.reset();
    return true;
  } catch (const os::SystemError& error) {
    entry.file.reset();
    s_.failure = MessageBoxRequest{w_.Text(StatusKey::FileInUse), error.CodeText(),
                                   MessageIcon::Error, MessageButtons::Ok};
    w_.ReportFailedTransfer(file.path);
    return false;
  }
}

// As a delivery on one connection reports its request's failure: the request's own box in place
// of the transfer's or the batch's.
void ParallelDelivery::ReportFailure(const RequestFailure& failure) {
  s_.failure = failure.box;
  const std::u16string& path = shared_.files[failure.entry].path;
  if (failure.batch) {
    ReportBatchFailure(w_, failure.lastStreamResult, failure.replyText, path);
  } else {
    w_.ReportFailedTransfer(path);
  }
}

// Every entry is named on the status line before it is installed, as on one connection, where
// each stream's start names it: however many finish at once, the status lines (and the support
// log, which records each) come one per entry in the list's order.
void ParallelDelivery::NameInStatus(size_t index) {
  if (index == shownEntry_) return;
  shownEntry_ = index;
  w_.SetDownloadingStatus(shared_.files[index].path);
  w_.Pending().SetFileMax(shared_.files[index].size);
  w_.Display();
}

void ParallelDelivery::MoveStatusPast(size_t index) {
  statusEntry_ = index + 1;
  while (statusEntry_ < shared_.endMarker && shared_.files[statusEntry_].size == 0) ++statusEntry_;
}

uint64_t ParallelDelivery::ReceivedBytes() const {
  uint64_t received = receivedByEnded_;
  for (const auto& running : running_) received += running->request.ReceivedBytes();
  return received;
}

// The status line names the first entry not yet installed; the bars and the amount count what
// every request received; the speed is sampled at most once a second, as on one connection.
void ParallelDelivery::ShowProgress() {
  const uint64_t received = ReceivedBytes();
  if (received == 0) return;  // as on one connection: nothing is shown before the first bytes
  PendingDisplay& pending = w_.Pending();
  if (!labelsShown_) {
    pending.SetTransferLabelsVisible(true);
    pending.SetSpeedText(u"");
    labelsShown_ = true;
  }
  if (statusEntry_ < shared_.endMarker) NameInStatus(statusEntry_);
  if (!running_.empty() && running_.front()->request.DecodingEntry() == statusEntry_) {
    pending.SetFilePosition(static_cast<int64_t>(running_.front()->request.ConsumedInEntry()));
  }
  pending.SetTotalPosition(static_cast<int64_t>(received));
  pending.SetDownloadText(FormatDeliveryAmount(received, s_.totalBytes));
  const int64_t now = w_.ReadCounter();
  const int64_t elapsed = now - s_.sampleStart;
  const int64_t frequency = w_.CounterFrequency();
  if (elapsed > frequency) {
    const double speed = static_cast<double>(received - std::min(received, s_.sampleBytes)) /
                         (static_cast<double>(elapsed) / static_cast<double>(frequency));
    pending.SetSpeedText(FormatSpeed(speed));
    s_.sampleStart = now;
    s_.sampleBytes = received;
  }
  w_.Display();
}
