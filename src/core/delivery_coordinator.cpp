#include "core/delivery_coordinator.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "core/delivery_state.h"
#include "core/progress_text.h"
#include "core/run_context.h"
#include "core/status_key.h"
#include "core/work_list.h"
#include "os/file.h"
#include "os/processors.h"
#include "os/system_error.h"

namespace {

// How often the coordinator shows the merged progress while it waits for the requests.
constexpr auto kProgressInterval = std::chrono::milliseconds(50);
// The status line names another file at most this often.
constexpr auto kStatusSwitchInterval = std::chrono::seconds(1);
// The threads that move finished files over their targets on several connections: enough to
// keep up with the connections where each move waits for the system several times (under Wine).
constexpr size_t kInstallThreads = 4;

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
  void Waiting() override {}
  // The coordinator takes every entry waiting at once: only the first of a run of entries wakes
  // it (under Wine each wake-up is a round trip to the server).
  bool Finished(FinishedEntry entry) override {
    bool first = false;
    {
      const std::lock_guard hold(shared_.lock);
      first = finished_.empty();
      finished_.push_back(std::move(entry));
    }
    if (first) shared_.changed.notify_all();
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
      shared_(run, run.Retry(), work_list, EndMarkerIndex(work_list), std::move(own_name),
              run.Text(StatusKey::FileInUse)),
      connections_(std::max<size_t>(connections, 1)),
      timeLeft_(run.CounterFrequency()),
      timeLeftTexts_(run.Settings().texts ? TimeLeftTextsOf(*run.Settings().texts)
                                          : TimeLeftTexts{}) {
  if (connections_ > 1) {
    pool_.emplace(os::LogicalProcessorCount());
    shared_.decodePool = &*pool_;
    installs_.emplace(kInstallThreads);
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

// Every request's finished entries are installed as they come, whatever the state of the
// entries before them; a request that failed stops the others, whose finished entries are still
// installed before the failure is reported.
bool DeliveryCoordinator::DeliverParallel(const std::vector<PlannedRequest>& plan) {
  size_t next = 0;
  for (;;) {
    StartRequests(plan, next);
    if (running_.empty()) break;
    if (!InstallArrived()) return false;
  }
  installs_->WaitAll();
  if (CollectInstalls()) return true;
  Report(*installFailure_);
  return false;
}

void DeliveryCoordinator::EndFront() {
  Absorb(running_.front()->request);
  running_.pop_front();
}

// What an ended request leaves for the run's counters.
void DeliveryCoordinator::Absorb(const DeliveryRequest& request) {
  receivedByEnded_ += request.ReceivedBytes();
  s_.resumedBytes += request.ResumedBytes();
  s_.retries += request.Retries();
}

// Requests start in the list's order, as many at once as there are connections.
void DeliveryCoordinator::StartRequests(const std::vector<PlannedRequest>& plan, size_t& next) {
  while (next < plan.size() && running_.size() < connections_) {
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

// Waits a little for entries to finish or requests to end, installs what finished, shows the
// progress, and lets the requests that ended go. False after a failure, which is reported.
bool DeliveryCoordinator::InstallArrived() {
  std::deque<FinishedEntry> finished;
  {
    std::unique_lock hold(shared_.lock);
    shared_.changed.wait_for(hold, kProgressInterval, [this] {
      return std::any_of(running_.begin(), running_.end(), [](const auto& running) {
        return !running->queue.Taken().empty() || running->request.Ended();
      });
    });
    for (const auto& running : running_) {
      std::deque<FinishedEntry>& taken = running->queue.Taken();
      std::move(taken.begin(), taken.end(), std::back_inserter(finished));
      taken.clear();
    }
  }
  if (!HandToInstalls(finished) || !CollectInstalls()) {
    StopRequests();
    Report(*installFailure_);
    return false;
  }
  ShowProgress();
  return EndRequestsThatEnded();
}

// The finished entries with a staging file go to the install threads; the others (a stream
// with another digest) are told here, in their order.
bool DeliveryCoordinator::HandToInstalls(std::deque<FinishedEntry>& finished) {
  std::vector<FinishedEntry> moves;
  for (FinishedEntry& entry : finished) {
    if (entry.file) {
      // A file that arrived before the status line could follow any is the first it names.
      if (shownEntry_ == SIZE_MAX) NameInStatus(entry.index);
      moves.push_back(std::move(entry));
    } else if (!Install(entry)) {
      return false;
    }
  }
  installs_->Add(std::move(moves));
  return true;
}

// Counts the files the install threads moved; false when one could not be moved (the first such
// failure is installFailure_).
bool DeliveryCoordinator::CollectInstalls() {
  bool moved_all = true;
  for (InstallPool::Done& done : installs_->TakeDone()) {
    if (done.other) std::rethrow_exception(done.other);
    if (!done.failure) {
      ++s_.installedFiles;
      continue;
    }
    if (moved_all && !installFailure_) InstallFailed(*done.failure, shared_.files[done.index]);
    moved_all = false;
  }
  return moved_all;
}

// A request that ended with nothing left to install goes; the first that failed stops the rest.
bool DeliveryCoordinator::EndRequestsThatEnded() {
  for (auto it = running_.begin(); it != running_.end();) {
    std::optional<RequestFailure> failure;
    {
      const std::lock_guard hold(shared_.lock);
      if (!(*it)->request.Ended() || !(*it)->queue.Taken().empty()) {
        ++it;
        continue;
      }
      failure = (*it)->request.Failure();
    }
    if (failure) {
      // The files that arrived before the failure are moved first, as one thread would have:
      // one that could not be moved is the failure to tell.
      StopRequests();
      if (installFailure_) {
        Report(*installFailure_);
      } else {
        Fail(*failure);
      }
      return false;
    }
    if ((*it)->thread.joinable()) (*it)->thread.join();
    Absorb((*it)->request);
    it = running_.erase(it);
  }
  return true;
}

// Calls every request off and waits for it; what they finished whole meanwhile is installed
// (after a failure, only the first failure is reported).
void DeliveryCoordinator::StopRequests() {
  for (const auto& running : running_) running->request.CallOff();
  for (const auto& running : running_) {
    if (running->thread.joinable()) running->thread.join();
  }
  if (installs_) {
    installs_->WaitAll();
    CollectInstalls();
  }
  const std::optional<RunFailure> first = installFailure_;
  for (const auto& running : running_) {
    for (FinishedEntry& entry : running->queue.Taken()) Install(entry);
    running->queue.Taken().clear();
    Absorb(running->request);
  }
  installFailure_ = first;  // the failure being reported, not one of the files installed after
  running_.clear();
}

// A stream with another digest than its entry's never replaces the target: the box says so and
// the delivery goes on, but the run will not count the client as up to date. False when the
// file could not be moved over its target; installFailure_ then says why.
bool DeliveryCoordinator::Install(FinishedEntry& entry) {
  const File& file = shared_.files[entry.index];
  // A file that arrived before the status line could follow any is the first it names.
  if (shownEntry_ == SIZE_MAX) NameInStatus(entry.index);
  if (!entry.file) {
    if (entry.kept) entry.kept->Discard();
    ++s_.mismatchedStreams;
    w_.ShowBox({u"Hashes mismatch!", file.path, MessageIcon::Error});
    return true;
  }
  try {
    entry.file->Commit();
    entry.file.reset();
    if (entry.kept) entry.kept->Discard();
    ++s_.installedFiles;
    return true;
  } catch (const os::SystemError& error) {
    entry.file.reset();
    InstallFailed(error, file);
    return false;
  }
}

// The target is still the previous file: a program (most often the game) holds it, or the
// system says why not in its own words.
void DeliveryCoordinator::InstallFailed(const os::SystemError& error, const File& file) {
  if (os::IsHeldByAProgram(error.Code())) {
    installFailure_ = RunFailure::OwnBoxOf(
        {w_.Text(StatusKey::FileInUse), error.CodeText(), MessageIcon::Error, MessageButtons::Ok},
        FailureCause::FileInUse(file.path));
  } else {
    installFailure_ =
        RunFailure::OwnBoxOf({file.path + u"\n\n" + os::SystemErrorText(error.Code()),
                              error.CodeText(), MessageIcon::Error, MessageButtons::Ok});
  }
}

// A request's failure: its own box in place of the transfer's, or the server's words where a
// stream had to begin; any other failure (a reply cut short, a broken connection) names the entry
// the request stood at.
void DeliveryCoordinator::Fail(const RequestFailure& failure) {
  const std::u16string& path = shared_.files[failure.entry].path;
  FailureCause cause = failure.cause;
  if (cause.kind == FailureCause::Kind::DiskFull) {
    // The failed write needed its bytes; the delivery's streams in all need about as many as
    // the files they make: the player is told the larger of the two, a figure that does not
    // depend on how far the requests had come when the disk filled.
    cause.bytes = std::max(cause.bytes, s_.totalBytes);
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

// On the worker's own thread: the first stream to begin is named at once, with the transfer
// labels; later ones as ShowProgress picks them.
void DeliveryCoordinator::StreamStarted(size_t index) {
  if (shownEntry_ != SIZE_MAX) return;
  PendingDisplay& pending = w_.Pending();
  pending.SetTransferLabelsVisible(true);
  pending.SetSpeedText(u"");
  labelsShown_ = true;
  pending.SetFilePosition(0);
  NameInStatus(index);
}

bool DeliveryCoordinator::Finished(FinishedEntry entry) { return Install(entry); }

void DeliveryCoordinator::Received() { ShowProgress(); }

void DeliveryCoordinator::Waiting() { ShowProgress(); }

void DeliveryCoordinator::NameInStatus(size_t index) {
  shownEntry_ = index;
  shownSince_ = std::chrono::steady_clock::now();
  w_.SetDownloadingStatus(shared_.files[index].path);
  w_.Pending().SetFileMax(shared_.files[index].size);
  w_.Display();
}

uint64_t DeliveryCoordinator::ReceivedBytes() const {
  uint64_t received = receivedByEnded_;
  for (const auto& running : running_) received += running->request.ReceivedBytes();
  return received;
}

// The entries whose bytes are arriving: each running request's current entry, with the bytes of
// it taken so far.
std::vector<DeliveryCoordinator::InFlight> DeliveryCoordinator::EntriesInFlight() {
  std::vector<InFlight> entries;
  const std::lock_guard hold(shared_.lock);
  for (const auto& running : running_) {
    const DeliveryRequest& request = running->request;
    if (request.Ended()) continue;
    entries.push_back({request.DecodingEntry(), request.ConsumedInEntry()});
  }
  return entries;
}

// The status line names a file whose bytes are arriving: the one it names while that one's still
// do, else the largest in flight, switching at most once a second; the file bar shows it.
void DeliveryCoordinator::FollowArrivingFile() {
  const std::vector<InFlight> entries = EntriesInFlight();
  const auto shown = std::find_if(entries.begin(), entries.end(),
                                  [this](const InFlight& e) { return e.index == shownEntry_; });
  if (shown != entries.end()) {
    if (retryShown_) NameInStatus(shownEntry_);
    w_.Pending().SetFilePosition(static_cast<int64_t>(shown->consumed));
    return;
  }
  const auto largest = std::max_element(
      entries.begin(), entries.end(), [this](const InFlight& a, const InFlight& b) {
        return shared_.files[a.index].size < shared_.files[b.index].size;
      });
  if (largest == entries.end()) return;
  if (shownEntry_ != SIZE_MAX &&
      std::chrono::steady_clock::now() - shownSince_ < kStatusSwitchInterval) {
    return;
  }
  NameInStatus(largest->index);
  w_.Pending().SetFilePosition(static_cast<int64_t>(largest->consumed));
}

// While a request waits to try again, the status line counts down to its next attempt.
bool DeliveryCoordinator::ShowRetryCountdown() {
  const std::optional<RetryBudget::Clock::time_point> until = shared_.retry.WaitingUntil();
  if (!until) return false;
  const int64_t seconds = CountdownSeconds(*until, RetryBudget::Clock::now());
  if (seconds != retryShownSeconds_ || !retryShown_) {
    w_.SetRetryingStatus(seconds);
    w_.Display();
  }
  retryShown_ = true;
  retryShownSeconds_ = seconds;
  return true;
}

// The status line follows what arrives; the bars and the amount count what every request
// received; the speed is sampled at most once a second.
void DeliveryCoordinator::ShowProgress() {
  if (ShowRetryCountdown()) return;
  const uint64_t received = ReceivedBytes();
  if (received == 0) return;  // nothing is shown before the first bytes
  PendingDisplay& pending = w_.Pending();
  if (!labelsShown_) {
    pending.SetTransferLabelsVisible(true);
    pending.SetSpeedText(u"");
    labelsShown_ = true;
  }
  FollowArrivingFile();
  retryShown_ = false;
  pending.SetTotalPosition(static_cast<int64_t>(received));
  const int64_t now = w_.ReadCounter();
  // Beside the amount, the time left at the speed of the last seconds, once it says enough.
  timeLeft_.Add(now, received, s_.totalBytes);
  std::u16string amount = FormatDeliveryAmount(received, s_.totalBytes);
  if (const std::optional<uint64_t> left = timeLeft_.SecondsLeft()) {
    amount += u", " + FormatTimeLeft(*left, timeLeftTexts_);
  }
  pending.SetDownloadText(amount);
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
