#include "core/delivery_coordinator.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "core/delivery_state.h"
#include "core/progress_text.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/processors.h"
#include "os/system_error.h"

namespace {

// How often the coordinator shows the merged progress while it waits for the front request.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// Requests started but not yet installed, per connection.
constexpr size_t kStagedRequestsPerConnection = 3;

}  // namespace

size_t DeliveryConnections(uint32_t wanted) {
  const size_t clamped = std::clamp<size_t>(wanted, 1, DownloadSettings::kMaxConnections);
  return std::max<size_t>(1, std::min<size_t>(clamped, os::LogicalProcessorCount()));
}

// The finished entries of a request on a thread of its own, for the coordinator to take under
// the shared lock.
class DeliveryCoordinator::QueuedEvents final : public RequestEvents {
 public:
  explicit QueuedEvents(RequestShared& shared) : shared_(shared) {}

  void StreamStarted(size_t) override {}
  bool Finished(FinishedEntry entry) override {
    {
      const std::lock_guard hold(shared_.lock);
      finished_.push_back(std::move(entry));
    }
    shared_.changed.notify_all();
    return true;
  }
  void Received() override {}

  // Under the shared lock.
  std::deque<FinishedEntry>& Taken() { return finished_; }

 private:
  RequestShared& shared_;
  std::deque<FinishedEntry> finished_;
};

// A request with its events and, on several connections, the thread it runs on; destroyed, it
// calls the request off and waits for it, and its staging files go with it.
struct DeliveryCoordinator::Running {
  QueuedEvents queue;
  DeliveryRequest request;
  std::thread thread;

  // events: the coordinator's own, for a request on its thread; nullptr: the queue.
  Running(RequestShared& shared, const PlannedRequest& planned, RequestEvents* events,
          TransferHandle* handle)
      : queue(shared), request(shared, planned, events ? *events : queue, handle) {}
  ~Running() {
    request.CallOff();
    if (thread.joinable()) thread.join();
  }
};

DeliveryCoordinator::DeliveryCoordinator(RunContext& run, const std::vector<File>& work_list,
                                         std::u16string own_name, size_t connections)
    : w_(run),
      s_(run.Delivery()),
      shared_(run, work_list, EndMarkerIndex(work_list), std::move(own_name),
              run.Text(StatusKey::FileInUse)),
      connections_(std::max<size_t>(connections, 1)) {
  if (connections_ > 1) {
    pool_.emplace(os::LogicalProcessorCount());
    shared_.decodePool = &*pool_;
  }
}

DeliveryCoordinator::~DeliveryCoordinator() {
  for (const auto& running : running_) running->request.CallOff();
  running_.clear();
}

bool DeliveryCoordinator::Deliver(const std::vector<PlannedRequest>& plan, bool report) {
  report_ = report;
  s_.sampleBytes = 0;
  return connections_ == 1 ? DeliverInline(plan) : DeliverParallel(plan);
}

// One request at a time on this thread, its events handled as they come.
bool DeliveryCoordinator::DeliverInline(const std::vector<PlannedRequest>& plan) {
  for (const PlannedRequest& planned : plan) {
    RequestEvents* events = this;
    running_.push_back(std::make_unique<Running>(shared_, planned, events,
                                                 w_.HasHandle() ? &w_.Handle() : nullptr));
    DeliveryRequest& request = running_.front()->request;
    request.Run();
    const std::optional<RequestFailure> failure = request.Failure();
    EndFront();
    if (installFailure_) {
      Report(*installFailure_);
      return false;
    }
    if (failure) {
      Fail(*failure);
      return false;
    }
  }
  return true;
}

bool DeliveryCoordinator::DeliverParallel(const std::vector<PlannedRequest>& plan) {
  size_t next = 0;
  for (;;) {
    StartRequests(plan, next);
    if (running_.empty()) return true;
    if (!ReplayFront(plan, next)) return false;
    EndFront();
  }
}

void DeliveryCoordinator::EndFront() {
  receivedByEnded_ += running_.front()->request.ReceivedBytes();
  running_.pop_front();
}

// Requests start in the list's order, as many transferring at once as there are connections.
// One that has ended and waits for the entries before it to be installed frees its connection
// (a long large file at the front would otherwise hold the others idle), but still counts
// towards kStagedRequestsPerConnection, so that only a few requests' files are staged at a time.
void DeliveryCoordinator::StartRequests(const std::vector<PlannedRequest>& plan, size_t& next) {
  const auto transferring = [this] {
    const std::lock_guard hold(shared_.lock);
    return static_cast<size_t>(std::count_if(running_.begin(), running_.end(),
                                             [](const auto& r) { return !r->request.Ended(); }));
  };
  while (next < plan.size() && running_.size() < connections_ * kStagedRequestsPerConnection &&
         transferring() < connections_) {
    auto running = std::make_unique<Running>(shared_, plan[next++], nullptr, nullptr);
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
// with one, and starts the next requests as others end meanwhile. False after a failure.
bool DeliveryCoordinator::ReplayFront(const std::vector<PlannedRequest>& plan, size_t& next) {
  Running& front = *running_.front();
  for (;;) {
    StartRequests(plan, next);  // in place of those that ended meanwhile
    std::deque<FinishedEntry> finished;
    bool ended = false;
    {
      std::unique_lock hold(shared_.lock);
      shared_.changed.wait_for(hold, kProgressInterval, [&] {
        return !front.queue.Taken().empty() || front.request.Ended();
      });
      finished.swap(front.queue.Taken());
      ended = front.request.Ended();
    }
    for (FinishedEntry& entry : finished) {
      if (!Install(entry)) {
        Report(*installFailure_);
        return false;
      }
    }
    ShowProgress();
    if (ended && finished.empty()) break;
  }
  if (!front.request.Failure()) return true;
  Fail(*front.request.Failure());
  return false;
}

// A stream with another digest than its entry's never replaces the target: the box says so and
// the delivery goes on, but the run will not count the client as up to date. False when the
// file could not be moved over its target; installFailure_ then says why.
bool DeliveryCoordinator::Install(FinishedEntry& entry) {
  const File& file = shared_.files[entry.index];
  NameInStatus(entry.index);
  MoveStatusPast(entry.index);
  if (!entry.file) {
    ++s_.mismatchedStreams;
    w_.ShowBox({u"Hashes mismatch!", file.path, MessageIcon::Error});
    return true;
  }
  try {
    entry.file->Commit();
    entry.file.reset();
    return true;
  } catch (const os::SystemError& error) {
    entry.file.reset();
    // The target is still the previous file: a program (most often the game) holds it.
    installFailure_ = RunFailure::OwnBoxOf(
        {w_.Text(StatusKey::FileInUse), error.CodeText(), MessageIcon::Error, MessageButtons::Ok},
        FailureCause::FileInUse(file.path));
    return false;
  }
}

// A request's failure: its own box in place of the transfer's, or the server's words where a
// stream had to begin; any other failure (a reply cut short, a broken connection) names the entry
// the request stood at.
void DeliveryCoordinator::Fail(const RequestFailure& failure) {
  const std::u16string& path = shared_.files[failure.entry].path;
  FailureCause cause = failure.cause;
  if (cause.kind == FailureCause::Kind::DiskFull) {
    // The failed write needed its bytes; what the delivery has still to bring needs at least as
    // many: the player is told the larger of the two.
    cause.bytes = std::max(cause.bytes, s_.totalBytes - std::min(s_.totalBytes, ReceivedBytes()));
  }
  if (failure.box) {
    Report(RunFailure::OwnBoxOf(*failure.box, std::move(cause)));
  } else if (failure.batch && failure.replyText) {
    Report(RunFailure::ServerTextOf(failure.text, std::move(cause)));
  } else {
    Report(RunFailure::TransferOf(path, std::move(cause)));
  }
}

void DeliveryCoordinator::Report(RunFailure failure) {
  failure_ = std::move(failure);
  if (report_) w_.Fail(*failure_);
}

// On the worker's own thread: as a stream begins, the status line names its entry; a stream
// begun again after a cut reply changes nothing. The first is shown at once with the transfer
// labels; a later one with the progress of the piece it began in, so that many small streams
// in one piece cost one hand-over to the view.
void DeliveryCoordinator::StreamStarted(size_t index) {
  if (index != statusEntry_ || index == shownEntry_) return;
  PendingDisplay& pending = w_.Pending();
  const bool first = !labelsShown_;
  if (first) {
    pending.SetTransferLabelsVisible(true);
    pending.SetSpeedText(u"");
    labelsShown_ = true;
  }
  pending.SetFilePosition(0);
  NameInStatus(index, first);
}

bool DeliveryCoordinator::Finished(FinishedEntry entry) { return Install(entry); }

void DeliveryCoordinator::Received() { ShowProgress(); }

// Every entry is named on the status line before it is installed: however many finish at once,
// the status lines (and the support log, which records each) come one per entry in the list's
// order.
void DeliveryCoordinator::NameInStatus(size_t index, bool display) {
  if (index == shownEntry_) return;
  shownEntry_ = index;
  w_.SetDownloadingStatus(shared_.files[index].path);
  w_.Pending().SetFileMax(shared_.files[index].size);
  if (display) w_.Display();
}

void DeliveryCoordinator::MoveStatusPast(size_t index) {
  statusEntry_ = index + 1;
  while (statusEntry_ < shared_.endMarker && shared_.files[statusEntry_].size == 0) ++statusEntry_;
}

uint64_t DeliveryCoordinator::ReceivedBytes() const {
  uint64_t received = receivedByEnded_;
  for (const auto& running : running_) received += running->request.ReceivedBytes();
  return received;
}

// The status line names the first entry not yet installed; the bars and the amount count what
// every request received; the speed is sampled at most once a second.
void DeliveryCoordinator::ShowProgress() {
  const uint64_t received = ReceivedBytes();
  if (received == 0) return;  // nothing is shown before the first bytes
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
