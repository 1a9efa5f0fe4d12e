#include "core/downloader_thread.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/accepted_list.h"
#include "core/builtin_texts.h"
#include "core/check_files.h"
#include "core/delivery.h"
#include "core/entry_set.h"
#include "core/failure_boxes.h"
#include "core/launcher_folder.h"
#include "core/manifest.h"
#include "core/progress_text.h"
#include "core/self_update.h"
#include "core/staged_files.h"
#include "core/stored_timestamp.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "os/folder_handle.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "toolkit/exception.h"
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

TDownloaderThread::TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp,
                                     RunView& view, const DownloadSettings& settings)
    : TThread(createSuspended),
      storedTimestamp_(storedTimestamp),
      run_(
          settings, view, [this] { return ReadCounter(); }, [this] { return Terminated(); }),
      manifestLength_(settings.totalBarMax) {}

WorkerStart MakeDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                                 const DownloadSettings& settings) {
  // Held while the worker is made, so that the worker's own reference finds libcurl ready.
  const CurlGlobal transfers;
  if (!transfers.Ready()) return {nullptr, WorkerStartFault::TransfersUnavailable};
  if (settings.address.empty() || settings.address.back() != u'/') {
    return {nullptr, WorkerStartFault::AddressWithoutSlash};
  }
  return {MakeThread<TDownloaderThread>(createSuspended, storedTimestamp, view, settings),
          std::nullopt};
}

int64_t TDownloaderThread::ReadCounter() { return os::PerformanceCounter(); }

void TDownloaderThread::Execute() {
  RemoveInterruptedDownloads();
  if (!run_.OpenHandle()) {
    run_.ReportFailedTransfer(kManifestName);
    EndSteps();
    return;
  }
  run_.Pending().SetTransferLabelsVisible(true);
  run_.SetButtons(false);
  run_.SetStatus(StatusKey::DownloadingUpdatesList);
  run_.Display();

  if (!FetchManifest()) {
    run_.ReportFailedTransfer(kManifestName);
    EndSteps();
    return;
  }
  if (!run_.Settings().publicKey.empty()) {
    const ListTrust trust = CheckSignature();
    if (trust != ListTrust::Trusted) {
      RefuseList(trust);
      EndSteps();
      return;
    }
  }
  run_.Pending().SetStatusText(u"");
  run_.Pending().SetSpeedText(u"");
  run_.Pending().SetTransferLabelsVisible(false);
  run_.Display();
  ProcessManifest();
}

bool TDownloaderThread::FetchManifest() {
  const std::string address = os::ToNarrow(run_.Settings().address + kManifestName);
  manifest_.clear();
  run_.Pending().SetSpeedLabelVisible(true);
  run_.Pending().SetSpeedText(u"");
  run_.Display();

  transferStart_ = ReadCounter();
  return run_.Transfer(run_.Handle(), address, &WriteManifestData, this,
                       {.header = &ReadHeaderLine, .failOnHttpError = true}) == TransferResult::Ok;
}

ListTrust TDownloaderThread::CheckSignature() {
  const std::optional<PublicKey> key = PublicKey::FromPem(run_.Settings().publicKey);
  if (!key) return ListTrust::KeyUnreadable;
  const ListTrust trust = CheckListSignature(*key, manifest_, FetchSignature());
  if (trust == ListTrust::Trusted) LogLine(u"update list signature verified");
  return trust;
}

std::optional<std::string> TDownloaderThread::FetchSignature() {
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

void TDownloaderThread::RefuseList(ListTrust trust) {
  LogLine(u"update list refused: " + ListTrustText(trust));
  const BoxTexts box = InLanguage(run_.Settings().untrustedList, kUntrustedListBox);
  run_.ReportFailure(box.text, box.caption);
}

bool TDownloaderThread::ReadManifest(EntrySet& entries, File& self) {
  run_.View().Settle();  // the boxes of the list come after its transfer is shown
  const ManifestResult read = ParseManifest(manifest_, entries, self, &listNumber_);
  for (const std::u16string& path : read.tooLongPaths) run_.View().ShowBox(TooLongPathBox(path));
  if (read.status == ManifestStatus::BadEntry) {
    // One entry the launcher cannot read spoils the list: nothing of it is installed, and the
    // game stays playable.
    run_.ReportFailure(read.description, kManifestFailureCaption);
  } else if (!read) {
    run_.View().ShowBox(ManifestFailureBox(read));
  }
  return static_cast<bool>(read);
}

// A signed list must not be older than the one accepted last: once a numbered list was
// accepted, the number says so (an equal number must be the same list); before that, a list is
// judged by its newest timestamp against data.dat's.
ListTrust TDownloaderThread::CheckListAge(const EntrySet& entries) {
  accepted_ = ReadAcceptedList(AcceptedListPath(LauncherFolder(), run_.Settings().gamePath));
  listDigest_ = ListDigest(manifest_);
  const ListTrust trust = CheckListNumber(accepted_, listNumber_, listDigest_);
  if (trust != ListTrust::Trusted || accepted_) return trust;
  // Nothing accepted yet under a number (a first start, or a launcher that kept none before):
  // the timestamps are all there is to go by.
  return NewestTimestamp(entries) < storedTimestamp_ ? ListTrust::RolledBack : ListTrust::Trusted;
}

void TDownloaderThread::ProcessManifest() {
  EntrySet entries;
  File self;
  if (!ReadManifest(entries, self)) {
    EndSteps();
    return;
  }
  // A replayed older list carries a valid signature: only its number (or its age) gives it
  // away. Refused before the self entry or any file is looked at.
  if (!run_.Settings().publicKey.empty()) {
    const ListTrust age = CheckListAge(entries);
    if (age != ListTrust::Trusted) {
      RefuseList(age);
      EndSteps();
      return;
    }
    RememberAcceptedList();
  }
  if (run_.Settings().selfAsFolderFile && !self.path.empty()) AddSelfAsFolderFile(entries, self);
  // Checking a path opens it: one that leaves the game folder, names a device that would be
  // read for ever (CON, COM1) or takes a name the launcher keeps for itself, refuses the list
  // before any file is looked at, the launcher's own included.
  if (const File* refused = FirstRefusedEntry(entries, self)) {
    run_.ReportFailedTransfer(refused->path);
    EndSteps();
    return;
  }
  if (!self.path.empty()) {
    const int replaced = SelfUpdate(run_, self);
    if (replaced == 1) {
      replacedItself_ = true;
      return;  // the process is ending; the buttons stay disabled
    }
    if (replaced == -1) {
      EndSteps();
      return;
    }
  }
  std::vector<File> work_list = entries.TakeAll();
  // Every entry that verification keeps off the list is installed; when it keeps none, the
  // whole manifest is, and its newest timestamp is the one to remember.
  const Timestamp manifest_newest = NewestTimestamp(work_list);
  const bool quick_check = !run_.Settings().fullCheck && !storedTimestamp_.IsZero();
  // A worker told to stop (the window is closing) delivers nothing and stores nothing: a list
  // it did not check to the end says nothing of what is installed.
  if (!CheckFiles(run_, work_list, quick_check, storedTimestamp_)) {
    EndSteps();
    return;
  }
  OrderLargeFirst(work_list);
  const Timestamp newest = work_list.empty() ? manifest_newest : NewestTimestamp(work_list);
  const bool delivered = DeliverFiles(run_, work_list);
  // A first install has made the game executable's folder only now.
  if (!run_.Settings().publicKey.empty()) RememberAcceptedList();
  if (!delivered) {
    run_.View().EndApplication(0);
    return;
  }
  // A file delivered with another digest is not installed: the next run must check it again.
  if (newest > storedTimestamp_ && run_.Delivery().mismatchedStreams == 0 && !Terminated()) {
    StoreTimestamp(newest);
  }
  EndSteps();
}

// The number goes beside data.dat as soon as the list is accepted (and, on a first install,
// once the delivery has made that folder): from then on an older list is refused, whether or not
// this run's delivery completes.
void TDownloaderThread::RememberAcceptedList() {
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

void TDownloaderThread::StoreTimestamp(Timestamp newest) {
  // Left unwritten through a link, it stays unstored: the next start checks every file again.
  if (WriteBesideGame(u"data.dat", StoredTimestampBytes(newest))) storedTimestamp_ = newest;
}

// data.dat and the accepted list lie in the game executable's folder, reached from the launcher
// folder without following a link: through one, the file stays unwritten (the next run then
// checks every file again) and nothing is written where the link leads.
bool TDownloaderThread::WriteBesideGame(const std::u16string& name, std::string_view bytes) {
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

size_t TDownloaderThread::ReadHeaderLine(char* data, size_t size, size_t count, void* worker) {
  auto& self = *static_cast<TDownloaderThread*>(worker);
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

size_t TDownloaderThread::WriteManifestData(char* data, size_t size, size_t count, void* worker) {
  auto& self = *static_cast<TDownloaderThread*>(worker);
  const size_t length = size * count;
  // The body is kept in memory: past the limit the transfer fails instead.
  if (length > self.run_.Settings().limits.manifestBytes - self.manifest_.size()) return 0;
  self.manifest_.append(data, length);
  const auto received = static_cast<int64_t>(self.manifest_.size());
  self.run_.Pending().SetDownloadText(FormatManifestAmount(received, self.manifestLength_));
  self.run_.Pending().SetFilePosition(received);
  self.run_.Pending().SetTotalPosition(received);
  const int64_t now = self.ReadCounter();
  self.run_.Pending().SetSpeedText(
      FormatSpeed(TransferSpeed(received, self.transferStart_, now, self.run_.CounterFrequency())));
  self.run_.Display();
  return length;
}

void TDownloaderThread::EndSteps() {
  run_.ReleaseHandle();
  run_.Pending().SetTransferLabelsVisible(false);
  run_.Pending().SetFileMax(1);
  run_.Pending().SetFilePosition(1);
  run_.Pending().SetTotalMax(1);
  run_.Pending().SetTotalPosition(1);
  run_.Pending().SetDownloadText(u"");
  run_.Pending().SetSpeedText(u"");
  run_.Display();
  run_.ShowTaskbarState(TaskbarProgress::State::NoProgress);
  run_.SetButtons(true);
}
