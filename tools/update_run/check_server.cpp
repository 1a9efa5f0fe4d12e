#include "check_server.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/accepted_list.h"
#include "core/check_files.h"
#include "core/delivery.h"
#include "core/entry_set.h"
#include "core/failure_boxes.h"
#include "core/manifest.h"
#include "core/path_rules.h"
#include "core/request_plan.h"
#include "core/self_update.h"
#include "core/transfer_curl.h"
#include "core/transfer_limits.h"
#include "core/update_signature.h"
#include "core/work_list.h"
#include "escaped_text.h"
#include "os/unicode.h"
#include "stream_check.h"
#include "toolkit/dialogs.h"

namespace {

constexpr char kManifestName[] = "files.xml";
constexpr char kSignatureName[] = "files.xml.sig";
constexpr size_t kSignatureReadLimit = 4096;  // a signature is 64 bytes; more is not read
constexpr size_t kListHeadBytes = 4096;       // enough of a page for its title

std::string Plural(size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The fault lines and the progress line, from any thread. The progress line is drawn on
// standard error only when that is a terminal, and wiped before each fault line so that the
// two never mix on one screen line.
class CheckOutput {
 public:
  CheckOutput() : terminal_(isatty(STDERR_FILENO) == 1) {}

  void Fault(const std::string& line) {
    const std::lock_guard lock(mutex_);
    WipeProgress();
    std::fputs(("fault: " + line + "\n").c_str(), stdout);
    std::fflush(stdout);
    ++faults_;
  }
  void Progress(const std::string& text) {
    if (!terminal_) return;
    const std::lock_guard lock(mutex_);
    WipeProgress();
    std::fputs(("\r" + text).c_str(), stderr);
    std::fflush(stderr);
    shown_ = text.size();
  }
  void EndProgress() {
    const std::lock_guard lock(mutex_);
    WipeProgress();
  }
  size_t Faults() const {
    const std::lock_guard lock(mutex_);
    return faults_;
  }

 private:
  void WipeProgress() {
    if (shown_ == 0) return;
    std::string blank(shown_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    std::fputs(blank.c_str(), stderr);
    std::fflush(stderr);
    shown_ = 0;
  }

  const bool terminal_;
  mutable std::mutex mutex_;
  size_t faults_ = 0;
  size_t shown_ = 0;  // characters of the progress line on the screen
};

// A body received into memory, up to a limit: past it the transfer ends and `cut` says so.
struct Body {
  std::string bytes;
  size_t limit = 0;
  bool cut = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* state) {
  auto& body = *static_cast<Body*>(state);
  const size_t length = size * count;
  if (length > body.limit - body.bytes.size()) {
    body.cut = true;
    return 0;
  }
  body.bytes.append(data, length);
  return length;
}

// The file of the base address, or the fault text of its transfer.
struct Fetched {
  std::optional<std::string> body;
  std::string fault;
};

Fetched FetchWhole(CURL* handle, const ServerCheckOptions& options, const std::string& name,
                   size_t limit) {
  const std::string address = options.address + name;
  Body body;
  body.limit = limit;
  std::string reason;
  const CURLcode result = PerformCurlTransfer(handle, address, options.caBundle, &WriteBody, &body,
                                              {.failOnHttpError = true, .failureReason = &reason});
  if (body.cut) return {std::nullopt, "longer than " + std::to_string(limit) + " bytes"};
  if (result == CURLE_OK) return {std::move(body.bytes), {}};
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return {std::nullopt, TransferFaultText(result, status, reason, address)};
}

// The list's trust under the key, as the launcher judges it before reading the list; true when
// the launcher would trust it.
bool CheckSignature(CURL* handle, const ServerCheckOptions& options, const std::string& list,
                    CheckOutput& output) {
  const std::optional<PublicKey> key = PublicKey::FromPem(options.publicKeyPem);
  Fetched signature = FetchWhole(handle, options, kSignatureName, kSignatureReadLimit);
  if (!signature.body && signature.fault.starts_with("longer than")) {
    signature.body = std::string(kSignatureReadLimit + 1, '\0');  // malformed, as it is
  }
  if (!signature.body) {
    output.Fault(std::string(kSignatureName) + ": " + signature.fault);
    return false;
  }
  const ListTrust trust =
      key ? CheckListSignature(*key, list, signature.body) : ListTrust::KeyUnreadable;
  if (trust != ListTrust::Trusted) {
    output.Fault(std::string(kSignatureName) +
                 ": the launcher would refuse the list: " + Escaped(ListTrustText(trust)));
  }
  return trust == ListTrust::Trusted;
}

// A box the launcher would show, as a fault of the list.
void FaultOfList(const MessageBoxRequest& box, CheckOutput& output) {
  output.Fault(std::string(kManifestName) + ": " + Escaped(box.caption) + ": " + Escaped(box.text));
}

// Whether the text could be an update list at all: a server that answers every path with a page
// of its own sends that page where files.xml should be, and the reader's complaint about it
// (a missing hash, say) would hide what really went wrong.
bool IsListText(std::string_view list) {
  const std::string_view head = list.substr(0, kListHeadBytes);
  return !LooksLikeHtml(head) && list.find("<files") != std::string_view::npos;
}

// The list read by the launcher's own reader; every box it would show is a fault.
bool ReadList(const std::string& list, EntrySet& entries, File& self, std::string& number,
              CheckOutput& output) {
  const ManifestResult read = ParseManifest(list, entries, self, &number);
  if (!read && !IsListText(list)) {
    output.Fault(std::string(kManifestName) + ": not an update list (" +
                 SentText(std::string_view(list).substr(0, kListHeadBytes)) + ")");
    return false;
  }
  for (const std::u16string& path : read.tooLongPaths) FaultOfList(TooLongPathBox(path), output);
  if (!read) FaultOfList(ManifestFailureBox(read), output);
  return static_cast<bool>(read);
}

// Which list was checked, so that the operator can tell it from the one just published: its
// number, its SHA-256 (as the launcher keeps it for the list it accepted) and its signature.
std::string ListLine(const std::string& list, const std::string& number,
                     const ServerCheckOptions& options, bool trusted) {
  const std::string signature = options.publicKeyPem.empty()
                                    ? "signature not checked (no --public-key)"
                                : trusted ? "signed, the key verifies it"
                                          : "the key does not verify it";
  return "list: number " + (number.empty() ? std::string("(none)") : Escaped(number)) +
         ", SHA-256 " + ListDigest(list) + ", " + signature + "\n";
}

// The paths for which the launcher refuses the whole list (FirstRefusedEntry's rules).
bool IsRefusedPath(std::u16string_view path) {
  return !IsConfinedPath(path) || IsReservedPath(path) ||
         FirstNameFault(path).fault != NameFault::None;
}

// The self paths that the launcher refuses, before or at its own update.
bool IsRefusedSelfPath(std::u16string_view path) {
  return IsReservedPath(path) || !IsSafeSelfPath(path) ||
         FirstNameFault(path).fault != NameFault::None;
}

// The entries whose path the launcher refuses are faults and are not asked for: the launcher
// refuses the whole list for any of them.
std::vector<File> FetchableEntries(EntrySet& entries, const File& self, CheckOutput& output) {
  std::vector<File> fetchable;
  for (File& entry : entries.TakeAll()) {
    if (IsRefusedPath(entry.path)) {
      output.Fault(Escaped(entry.path) +
                   ": the launcher refuses the list for this path (it leaves the game folder, "
                   "takes a name the launcher keeps for itself, or has an empty, \".\" or "
                   "too long name)");
    } else if (entry.size != 0) {
      fetchable.push_back(std::move(entry));
    }
  }
  if (!self.path.empty() && IsRefusedSelfPath(self.path)) {
    output.Fault(Escaped(self.path) +
                 ": the launcher refuses this self path (it leaves the game folder, takes a "
                 "name the launcher keeps, has an empty, \".\" or too long name, or holds a "
                 "character its update script cannot take)");
  }
  return fetchable;
}

// The requests of a first install, in the launcher's order and cut as it cuts them: the self
// entry alone, critical entries first, the large ones alone, the rest in batches.
std::deque<StreamJob> PlanJobs(std::vector<File> work_list, const File& self) {
  std::deque<StreamJob> jobs;
  if (!self.path.empty() && !IsRefusedSelfPath(self.path)) jobs.push_back({{self}, false});
  MoveCriticalFirst(work_list);
  CloseWorkList(work_list);
  OrderLargeFirst(work_list);
  for (const PlannedRequest& request : PlanRequests(work_list)) {
    const auto first = work_list.begin() + static_cast<ptrdiff_t>(request.first);
    const auto end = work_list.begin() + static_cast<ptrdiff_t>(request.end);
    jobs.push_back({{first, end}, request.kind == PlannedRequest::Kind::Batch});
  }
  return jobs;
}

// The requests still to make, shared by the checkers. A checker may hand back part of a batch
// as a new one, so the queue is over only when it is empty and no request runs.
class JobQueue {
 public:
  explicit JobQueue(std::deque<StreamJob> jobs) : jobs_(std::move(jobs)) {}

  std::optional<StreamJob> Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !jobs_.empty() || running_ == 0 || stopped_; });
    if (jobs_.empty() || stopped_) return std::nullopt;
    StreamJob job = std::move(jobs_.front());
    jobs_.pop_front();
    ++running_;
    return job;
  }
  // The check's time is up: no request is handed out any more.
  void Stop() {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    changed_.notify_all();
  }
  void Finish(std::vector<File> remainder) {
    {
      const std::lock_guard lock(mutex_);
      if (!remainder.empty()) jobs_.push_back({std::move(remainder), true});
      --running_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamJob> jobs_;
  size_t running_ = 0;
  bool stopped_ = false;
};

void RunChecker(JobQueue& queue, const ServerCheckOptions& options, CheckProgress& progress,
                CheckOutput& output) {
  StreamChecker checker(options.address, options.caBundle, progress);
  while (std::optional<StreamJob> job = queue.Take()) {
    JobOutcome outcome = checker.Check(*job);
    for (const std::string& fault : outcome.faults) output.Fault(fault);
    queue.Finish(std::move(outcome.remainder));
  }
}

std::string ProgressText(const CheckProgress& progress, size_t entries) {
  return "checking: " + std::to_string(progress.entriesDone.load()) + " of " +
         std::to_string(entries) + " streams, " +
         std::to_string(progress.streamBytes.load() / 1'000'000) + " MB";
}

// N checkers over the queue; the calling thread draws the progress line meanwhile.
void CheckStreams(std::deque<StreamJob> jobs, const ServerCheckOptions& options,
                  CheckProgress& progress, CheckOutput& output) {
  size_t streams = 0;
  for (const StreamJob& job : jobs) streams += job.entries.size();
  const size_t count = std::min<size_t>(options.connections, std::max<size_t>(jobs.size(), 1));
  JobQueue queue(std::move(jobs));
  std::atomic<size_t> running{count};
  std::vector<std::jthread> checkers;
  for (size_t i = 0; i < count; ++i) {
    checkers.emplace_back([&] {
      RunChecker(queue, options, progress, output);
      --running;
    });
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeLimitSeconds);
  while (running.load() > 0) {
    if (!progress.stopped && std::chrono::steady_clock::now() >= deadline) {
      progress.stopped = true;  // the running transfers end at their next progress call
      queue.Stop();
    }
    output.Progress(ProgressText(progress, streams));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  checkers.clear();  // joins them
  output.EndProgress();
  if (progress.stopped) {
    output.Fault("the check stopped at its time limit of " +
                 std::to_string(options.timeLimitSeconds) + " s (--time-limit): " +
                 std::to_string(streams - std::min(streams, progress.entriesDone.load())) + " of " +
                 std::to_string(streams) + " streams unchecked");
  }
}

}  // namespace

int CheckServer(const ServerCheckOptions& options) {
  const CurlGlobal curl;
  if (!curl.Ready()) {
    constexpr WorkerStartFault kFault = WorkerStartFault::TransfersUnavailable;
    CurrentDialogs().ShowMessage(WorkerStartBox(kFault));
    ExitProcessWith(WorkerStartExitCode(kFault));
  }
  CheckOutput output;
  CheckProgress progress;
  size_t entry_count = 0;
  std::string list_line;
  {
    TransferHandle handle;
    const Fetched list =
        handle ? FetchWhole(CurlOf(handle), options, kManifestName, TransferLimits{}.manifestBytes)
               : Fetched{std::nullopt, "out of memory"};
    if (!list.body) {
      output.Fault(std::string(kManifestName) + ": " + list.fault);
    } else {
      const bool trusted = !options.publicKeyPem.empty() &&
                           CheckSignature(CurlOf(handle), options, *list.body, output);
      EntrySet entries;
      File self;
      std::string number;
      if (ReadList(*list.body, entries, self, number, output)) {
        list_line = ListLine(*list.body, number, options, trusted);
        entry_count = entries.Size() + (self.path.empty() ? 0 : 1);
        std::vector<File> work_list = FetchableEntries(entries, self, output);
        CheckStreams(PlanJobs(std::move(work_list), self), options, progress, output);
      }
    }
  }
  const size_t faults = output.Faults();
  std::fputs(list_line.c_str(), stdout);
  std::printf("checked %s, %llu bytes of streams: %s\n",
              Plural(entry_count, "entry", "entries").c_str(),
              static_cast<unsigned long long>(progress.streamBytes.load()),
              Plural(faults, "fault", "faults").c_str());
  return faults == 0 ? 0 : 1;
}
