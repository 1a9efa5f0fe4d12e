#include "core/run_steps.h"

#include <algorithm>
#include <utility>

#include "core/builtin_texts.h"
#include "core/check_files.h"
#include "core/delivery.h"
#include "core/delivery_state.h"
#include "core/failure_boxes.h"
#include "core/launcher_folder.h"
#include "core/manifest.h"
#include "core/path_rules.h"
#include "core/progress_text.h"
#include "core/run_context.h"
#include "core/self_update.h"
#include "core/staged_files.h"
#include "core/status_key.h"
#include "core/stored_timestamp.h"
#include "core/work_list.h"
#include "os/codepage.h"
#include "os/folder_handle.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "toolkit/log.h"

namespace {

constexpr char16_t kManifestName[] = u"files.xml";
constexpr char16_t kSignatureName[] = u"files.xml.sig";
// A signature file is 64 bytes; a longer answer is not read to its end. What is kept of it is
// still longer than a signature, so that it reads as malformed.
constexpr size_t kSignatureReadLimit = 4096;

// The self entry joins the folder's files: it has no timestamp to trust, so it is always judged
// by its content. A file entry of the same path stays, as of any two entries of one path.
void AddSelfAsFolderFile(EntrySet& entries, File& self) {
  self.critical = true;
  entries.Insert(std::move(self));
  self = File();
}

size_t WriteSignatureData(char* data, size_t size, size_t count, void* state) {
  auto& received = *static_cast<std::string*>(state);
  const size_t length = size * count;
  if (received.size() + length > kSignatureReadLimit) {
    received.append(data, std::min(length, kSignatureReadLimit + 1 - received.size()));
    return 0;
  }
  received.append(data, length);
  return length;
}

}  // namespace

RunSteps::RunSteps(RunContext& run, Timestamp& stored_timestamp)
    : run_(run), storedTimestamp_(stored_timestamp), manifestLength_(run.Settings().totalBarMax) {}

StepResult RunSteps::Run() {
  using Step = StepResult (RunSteps::*)();
  static constexpr Step kSteps[] = {&RunSteps::Prepare,        &RunSteps::FetchList,
                                    &RunSteps::TrustSignature, &RunSteps::ReadList,
                                    &RunSteps::TrustAge,       &RunSteps::CheckPaths,
                                    &RunSteps::UpdateSelf,     &RunSteps::CheckFolder,
                                    &RunSteps::Deliver,        &RunSteps::StoreTimestamp};
  runStart_ = std::chrono::steady_clock::now();
  StepResult result = StepResult::Next;
  for (const Step step : kSteps) {
    result = (this->*step)();
    if (result != StepResult::Next) break;
  }
  // Only a run through every step, whose streams all came with their digests, brought the
  // client up to date.
  const bool up_to_date = result == StepResult::Next && run_.Delivery().mismatchedStreams == 0;
  if (result == StepResult::Next) result = StepResult::Ended;
  End(result, up_to_date);
  return result;
}

// The staging files a killed run left go first; then the list's transfer is shown.
StepResult RunSteps::Prepare() {
  RemoveInterruptedDownloads();
  if (!run_.OpenHandle()) {
    run_.ReportFailedTransfer(kManifestName);
    return StepResult::Ended;
  }
  run_.Pending().SetTransferLabelsVisible(true);
  run_.SetButtons(false);
  run_.SetStatus(StatusKey::DownloadingUpdatesList);
  run_.Display();
  return StepResult::Next;
}

StepResult RunSteps::FetchList() {
  const std::string address = os::ToNarrow(run_.Settings().address + kManifestName);
  manifest_.clear();
  run_.Pending().SetSpeedLabelVisible(true);
  run_.Pending().SetSpeedText(u"");
  run_.Display();
  // A transient failure (no connection, a time-out, a server error) is tried again after a pause,
  // while the run's outages last their limit.
  TransferResult result = TransferResult::Failed;
  size_t attempt = 0;
  for (;; ++attempt) {
    manifest_.clear();
    transferStart_ = run_.ReadCounter();
    bool transient = false;
    result = run_.Transfer(
        run_.Handle(), address, &WriteListData, this,
        {.header = &ReadHeaderLine, .failOnHttpError = true, .transient = &transient});
    if (result == TransferResult::Ok || !transient || !run_.WaitToRetry(attempt)) break;
    run_.SetStatus(StatusKey::DownloadingUpdatesList);
    run_.Display();
  }
  if (attempt > 0) run_.Retry().Recovered(RetryBudget::Clock::now());
  if (result == TransferResult::Ok) return StepResult::Next;
  run_.ReportFailedTransfer(kManifestName, TransferCause(result, run_.Handle()));
  return StepResult::Ended;
}

// With a public key in the settings: files.xml.sig must sign the list received. The list's age
// is judged once it is read (TrustAge).
StepResult RunSteps::TrustSignature() {
  if (!run_.Settings().publicKey.empty()) {
    const std::optional<PublicKey> key = PublicKey::FromPem(run_.Settings().publicKey);
    const ListTrust trust =
        key ? CheckListSignature(*key, manifest_, FetchSignature()) : ListTrust::KeyUnreadable;
    if (trust != ListTrust::Trusted) return RefuseList(trust);
    LogLine(u"update list signature verified");
  }
  run_.Pending().SetStatusText(u"");
  run_.Pending().SetSpeedText(u"");
  run_.Pending().SetTransferLabelsVisible(false);
  run_.Display();
  return StepResult::Next;
}

std::optional<std::string> RunSteps::FetchSignature() {
  const std::string address = os::ToNarrow(run_.Settings().address + kSignatureName);
  std::string received;
  const TransferResult result =
      run_.Transfer(run_.Handle(), address, &WriteSignatureData, &received);
  if (result == TransferResult::WriteRefused) return received;  // cut off at the read limit
  if (result != TransferResult::Ok) return std::nullopt;
  const long status = run_.Handle().ResponseStatus();
  // 0: a protocol without status codes (file://); an error status carries no signature.
  if (status != 0 && status != 200) return std::nullopt;
  return received;
}

StepResult RunSteps::RefuseList(ListTrust trust) {
  LogLine(u"update list refused: " + ListTrustText(trust));
  listRefused_ = true;
  const BoxTexts box = InLanguage(run_.Settings().untrustedList, kUntrustedListBox);
  run_.ReportFailure(box.text, box.caption, FailureCause::RefusedList());
  return StepResult::Ended;
}

// Parses the list into the entries and the self entry, and shows the warnings of its paths. A
// list that is not well formed shows its box; one with an entry that cannot be read (a bad hash
// or timestamp) is refused whole with the failure box naming the fault. Either ends the run as
// failed, with the buttons enabled, so that the installed game can still be started.
StepResult RunSteps::ReadList() {
  const ManifestResult read = ParseManifest(manifest_, entries_, self_, &listNumber_);
  for (const std::u16string& path : read.tooLongPaths) run_.ShowBox(TooLongPathBox(path));
  if (read) {
    run_.SetListIdentity(listNumber_.empty() ? "digest " + ListDigest(manifest_)
                                             : "number " + listNumber_);
    return StepResult::Next;
  }
  if (read.status == ManifestStatus::BadEntry) {
    // One entry the launcher cannot read spoils the list: nothing of it is installed, and the
    // game stays playable.
    run_.ReportFailure(read.description, kManifestFailureCaption, FailureCause::RefusedList());
  } else {
    run_.ShowBox(ManifestFailureBox(read));
  }
  return StepResult::Ended;
}

// A replayed older list carries a valid signature: only its number (or its age) gives it away.
// Refused before the self entry or any file is looked at.
StepResult RunSteps::TrustAge() {
  if (run_.Settings().publicKey.empty()) return StepResult::Next;
  const ListTrust age = CheckListAge();
  if (age != ListTrust::Trusted) return RefuseList(age);
  RememberAcceptedList();
  return StepResult::Next;
}

// A signed list must not be older than the one accepted last: once a numbered list was
// accepted, the number says so (an equal number must be the same list); before that, a list is
// judged by its newest timestamp against data.dat's.
ListTrust RunSteps::CheckListAge() {
  accepted_ = ReadAcceptedList(AcceptedListPath(LauncherFolder(), run_.Settings().gamePath));
  listDigest_ = ListDigest(manifest_);
  const ListTrust trust = CheckListNumber(accepted_, listNumber_, listDigest_);
  if (trust != ListTrust::Trusted || accepted_) return trust;
  // Nothing accepted yet under a number (a first start, or a launcher that kept none before):
  // the timestamps are all there is to go by.
  return NewestTimestamp(entries_) < storedTimestamp_ ? ListTrust::RolledBack : ListTrust::Trusted;
}

// Checking a path opens it: one that leaves the game folder, names a device that would be read
// for ever (CON, COM1) or takes a name the launcher keeps for itself, refuses the list before
// any file is looked at, the launcher's own included.
StepResult RunSteps::CheckPaths() {
  if (run_.Settings().selfAsFolderFile && !self_.path.empty()) {
    AddSelfAsFolderFile(entries_, self_);
  }
  const File* refused = FirstRefusedEntry(entries_, self_);
  if (!refused) return StepResult::Next;
  run_.ReportFailedTransfer(refused->path, FailureCause::RefusedList());
  return StepResult::Ended;
}

StepResult RunSteps::UpdateSelf() {
  if (self_.path.empty()) return StepResult::Next;
  return SelfUpdate(run_, self_);
}

// A worker told to stop (the window is closing) delivers nothing and stores nothing: a list it
// did not check to the end says nothing of what is installed.
StepResult RunSteps::CheckFolder() {
  workList_ = entries_.TakeAll();
  // Every entry that verification keeps off the list is installed; when it keeps none, the whole
  // list is, and its newest timestamp is the one to remember.
  manifestNewest_ = NewestTimestamp(workList_);
  const bool quick_check = !run_.Settings().fullCheck && !storedTimestamp_.IsZero();
  if (!CheckFiles(run_, workList_, quick_check, storedTimestamp_)) return StepResult::Ended;
  OrderLargeFirst(workList_);
  deliveredNewest_ = workList_.empty() ? manifestNewest_ : NewestTimestamp(workList_);
  return StepResult::Next;
}

StepResult RunSteps::Deliver() {
  upToDate_ = workList_.empty();
  const bool delivered = DeliverFiles(run_, workList_);
  // A first install has made the game executable's folder only now.
  if (!run_.Settings().publicKey.empty()) RememberAcceptedList();
  return delivered ? StepResult::Next : StepResult::Abandoned;
}

// A file delivered with another digest is not installed: the next run must check it again.
// Left unwritten through a link, the timestamp stays unstored: the next start checks every file
// again. The run's last step: a run that gets past it has run every step.
StepResult RunSteps::StoreTimestamp() {
  completed_ = true;
  if (deliveredNewest_ > storedTimestamp_ && run_.Delivery().mismatchedStreams == 0 &&
      !run_.Stopped()) {
    if (WriteBesideGame(u"data.dat", StoredTimestampBytes(deliveredNewest_))) {
      storedTimestamp_ = deliveredNewest_;
    }
  }
  return StepResult::Next;
}

// The run's one end. Its summary goes to the support log first, since a launcher that stops or
// hands over may end the process before the view returns. A run that ended shows its buttons
// again with the transfer labels hidden, and the bars full once it brought the client up to
// date; a failed run leaves them at what it got, so that the window does not look finished. A
// failed delivery stops the launcher; a self-update's hand-over ends the application with the
// buttons still disabled.
void RunSteps::End(StepResult result, bool up_to_date) {
  LogLine(SummaryLine(Summary(result)));
  switch (result) {
    case StepResult::Next:
    case StepResult::Ended:
      break;
    case StepResult::Abandoned:
      run_.View().EndApplication(0);
      return;
    case StepResult::HandedOver:
      run_.View().EndForHandOver();
      return;
  }
  run_.ReleaseHandle();
  run_.Pending().SetTransferLabelsVisible(false);
  if (up_to_date) {
    run_.Pending().SetFileMax(1);
    run_.Pending().SetFilePosition(1);
    run_.Pending().SetTotalMax(1);
    run_.Pending().SetTotalPosition(1);
  }
  run_.Pending().SetDownloadText(u"");
  run_.Pending().SetSpeedText(u"");
  run_.Display();
  run_.ShowTaskbarState(TaskbarProgress::State::NoProgress);
  run_.SetButtons(true);
}

// A stop comes first: the failures it causes (aborted transfers) are not the run's own. A run
// counts as a success only once every step ran and nothing failed on the way.
RunOutcome RunSteps::Outcome(StepResult result) const {
  if (result == StepResult::HandedOver) return RunOutcome::HandedOver;
  if (run_.Stopped()) return RunOutcome::Stopped;
  if (result == StepResult::Abandoned) return RunOutcome::FailedAndEnded;
  if (listRefused_) return RunOutcome::ListRefused;
  if (!completed_ || run_.Failed() || run_.Delivery().mismatchedStreams > 0) {
    return RunOutcome::Failed;
  }
  return upToDate_ ? RunOutcome::UpToDate : RunOutcome::Delivered;
}

RunSummary RunSteps::Summary(StepResult result) const {
  const DeliveryState& delivery = run_.Delivery();
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - runStart_;
  return {.installedFiles = delivery.installedFiles,
          .fetchedBytes = manifest_.size() + delivery.receivedBytes - delivery.resumedBytes,
          .resumedBytes = delivery.resumedBytes,
          .retries = delivery.retries,
          .seconds = taken.count(),
          .outcome = Outcome(result)};
}

// The number goes beside data.dat as soon as the list is accepted (and, on a first install,
// once the delivery has made that folder): from then on an older list is refused, whether or not
// this run's delivery completes.
void RunSteps::RememberAcceptedList() {
  const std::optional<uint64_t> number = ParseListNumber(listNumber_);
  if (!number) return;
  const AcceptedList accepted{*number, listDigest_};
  if (accepted_ == accepted) return;
  try {
    if (WriteBesideGame(kAcceptedListName, AcceptedListText(accepted))) accepted_ = accepted;
  } catch (const os::SystemError& error) {
    // A folder still to be made is made by the delivery, which tries again after it.
    if (os::FolderExists(LauncherFolder() +
                         std::u16string(GameFolderPart(run_.Settings().gamePath)))) {
      LogLine(u"list number not stored: " + error.Object() + u" (error " + error.CodeText() + u")");
    }
  }
}

// data.dat and the accepted list lie in the game executable's folder, reached from the launcher
// folder without following a link: through one, the file stays unwritten (the next run then
// checks every file again) and nothing is written where the link leads.
bool RunSteps::WriteBesideGame(const std::u16string& name, std::string_view bytes) {
  const std::u16string launcher = LauncherFolder();
  const std::u16string_view game_folder = GameFolderPart(run_.Settings().gamePath);
  const std::u16string path = BesideGamePath(launcher, run_.Settings().gamePath, name);
  std::shared_ptr<const os::FolderHandle> folder;
  try {
    folder = std::make_shared<const os::FolderHandle>(os::OpenBeneath(launcher, game_folder));
  } catch (const os::SystemError& error) {
    if (error.Code() != os::kLinkRefused) throw;
    LogLine(name + u" not written: " + error.Object() + u" is a link");
    return false;
  }
  os::ReplaceWholeFile(folder, name, path, bytes);
  return true;
}

size_t RunSteps::ReadHeaderLine(char* data, size_t size, size_t count, void* steps) {
  auto& self = *static_cast<RunSteps*>(steps);
  const size_t length = size * count;
  if (const std::optional<int64_t> body = ContentLengthOf({data, length})) {
    // A body announced above the limit is refused before any of it arrives.
    if (*body > 0 && static_cast<uint64_t>(*body) > self.run_.Settings().limits.manifestBytes)
      return 0;
    self.manifestLength_ = *body;
    self.run_.Pending().SetFilePosition(0);
    self.run_.Pending().SetFileMax(*body);
    self.run_.Pending().SetTotalPosition(0);
    self.run_.Pending().SetTotalMax(*body);
    self.run_.Display();
  }
  return length;
}

size_t RunSteps::WriteListData(char* data, size_t size, size_t count, void* steps) {
  auto& self = *static_cast<RunSteps*>(steps);
  const size_t length = size * count;
  // The body is kept in memory: past the limit the transfer fails instead.
  if (length > self.run_.Settings().limits.manifestBytes - self.manifest_.size()) return 0;
  self.manifest_.append(data, length);
  const auto received = static_cast<int64_t>(self.manifest_.size());
  self.run_.Pending().SetDownloadText(FormatManifestAmount(received, self.manifestLength_));
  self.run_.Pending().SetFilePosition(received);
  self.run_.Pending().SetTotalPosition(received);
  const int64_t now = self.run_.ReadCounter();
  self.run_.Pending().SetSpeedText(
      FormatSpeed(TransferSpeed(received, self.transferStart_, now, self.run_.CounterFrequency())));
  self.run_.Display();
  return length;
}
