#include "core/downloader_thread.h"

#include <algorithm>
#include <vector>

#include "core/builtin_texts.h"
#include "core/check_files.h"
#include "core/entry_set.h"
#include "core/launcher_folder.h"
#include "core/manifest.h"
#include "core/progress_text.h"
#include "core/self_update.h"
#include "core/staged_files.h"
#include "core/stored_timestamp.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "toolkit/dialogs.h"
#include "toolkit/log.h"

namespace {

constexpr char16_t kManifestName[] = u"files.xml";
constexpr char16_t kSignatureName[] = u"files.xml.sig";
// A signature file is 64 bytes; a longer answer is not read to its end. What is kept of it is
// still longer than a signature, so that it reads as malformed.
constexpr size_t kSignatureReadLimit = 4096;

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

// The newest timestamp of every file entry of the list (the self entry not counted, as the
// stored timestamp never counts it).
Timestamp NewestEntry(const EntrySet& entries) {
  Timestamp newest;
  for (const File& entry : entries) {
    if (newest < entry.timestamp) newest = entry.timestamp;
  }
  return newest;
}

}  // namespace

TDownloaderThread::TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp,
                                     TaskbarProgress*& taskbarProgress,
                                     const DownloadSettings& settings)
    : TThread(createSuspended),
      settings_(settings),
      storedTimestamp_(storedTimestamp),
      taskbarProgress_(taskbarProgress) {
  if (settings_.address.empty() || settings_.address.back() != u'/') {
    ShowMessage(u"Address is not ending with \"/\"! (Did you use Forgebox?)", u"Error",
                MessageIcon::Error);
    ExitProcessWith(1);
  }
  curlGlobal_.emplace();
  frequency_ = os::PerformanceFrequency();
  caBundle_ = os::ToNarrow(settings_.caBundlePath);
}

void TDownloaderThread::ApplyDisplay() {
  pending_.Apply({settings_.statusLabel, settings_.downloadLabel, settings_.speedLabel,
                  settings_.fileBar, settings_.totalBar, settings_.statusArgument},
                 taskbarProgress_);
}

void TDownloaderThread::ApplyButtons() {
  settings_.startButton->SetEnabled(buttonsEnabled_);
  settings_.checkButton->SetEnabled(buttonsEnabled_);
}

int64_t TDownloaderThread::ReadCounter() { return os::PerformanceCounter(); }

void TDownloaderThread::Execute() {
  RemoveInterruptedDownloads();
  handle_ = std::make_unique<CurlEasy>();
  if (!*handle_) {
    ReportFailedTransfer(kManifestName);
    EndSteps();
    return;
  }
  pending_.SetTransferLabelsVisible(true);
  SetButtons(false);
  SetStatus(StatusKey::DownloadingUpdatesList);
  Display();

  if (!FetchManifest()) {
    ReportFailedTransfer(kManifestName);
    EndSteps();
    return;
  }
  if (!settings_.publicKey.empty()) {
    const ListTrust trust = CheckSignature();
    if (trust != ListTrust::Trusted) {
      RefuseList(trust);
      EndSteps();
      return;
    }
  }
  pending_.SetStatusText(u"");
  pending_.SetSpeedText(u"");
  pending_.SetTransferLabelsVisible(false);
  Display();
  ProcessManifest();
}

bool TDownloaderThread::FetchManifest() {
  const std::string address = os::ToNarrow(settings_.address + kManifestName);
  manifest_.clear();
  pending_.SetSpeedLabelVisible(true);
  pending_.SetSpeedText(u"");
  Display();

  transferStart_ = ReadCounter();
  return Transfer(handle_->get(), address, &WriteManifestData, this,
                  {.header = &ReadHeaderLine, .failOnHttpError = true}) == CURLE_OK;
}

ListTrust TDownloaderThread::CheckSignature() {
  const std::optional<PublicKey> key = PublicKey::FromPem(settings_.publicKey);
  if (!key) return ListTrust::KeyUnreadable;
  const ListTrust trust = CheckListSignature(*key, manifest_, FetchSignature());
  if (trust == ListTrust::Trusted) LogLine(u"update list signature verified");
  return trust;
}

std::optional<std::string> TDownloaderThread::FetchSignature() {
  const std::string address = os::ToNarrow(settings_.address + kSignatureName);
  std::string received;
  const CURLcode result = Transfer(handle_->get(), address, &WriteSignatureData, &received);
  if (result == CURLE_WRITE_ERROR) return received;  // cut off at the read limit
  if (result != CURLE_OK) return std::nullopt;
  long status = 0;
  curl_easy_getinfo(handle_->get(), CURLINFO_RESPONSE_CODE, &status);
  // 0: a protocol without status codes (file://); an error status carries no signature.
  if (status != 0 && status != 200) return std::nullopt;
  return received;
}

void TDownloaderThread::RefuseList(ListTrust trust) {
  LogLine(u"update list refused: " + ListTrustText(trust));
  const BoxTexts box = InLanguage(settings_.untrustedList, kUntrustedListBox);
  ReportFailure(box.text, box.caption);
}

void TDownloaderThread::ProcessManifest() {
  EntrySet entries;
  File self;
  if (!ParseManifest(manifest_, entries, self)) {
    EndSteps();
    return;
  }
  // A replayed older list carries a valid signature: only its age gives it away. Refused before
  // the self entry or any file is looked at.
  if (!settings_.publicKey.empty() && NewestEntry(entries) < storedTimestamp_) {
    RefuseList(ListTrust::RolledBack);
    EndSteps();
    return;
  }
  if (!self.path.empty()) {
    const int replaced = SelfUpdate(*this, self);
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
  // Checking a path opens it: one that leaves the game folder, or names a device that would be
  // read for ever (CON, COM1), is refused before any file is looked at, as delivery would refuse
  // it.
  if (const File* unconfined = FirstUnconfinedEntry(work_list)) {
    ReportFailedTransfer(unconfined->path);
    ExitProcessWith(0);
  }
  // Every entry that verification keeps off the list is installed; when it keeps none, the
  // whole manifest is, and its newest timestamp is the one to remember.
  const Timestamp manifest_newest = NewestTimestamp(work_list);
  const bool quick_check = !settings_.fullCheck && !storedTimestamp_.IsZero();
  CheckFiles(*this, work_list, quick_check, storedTimestamp_);
  OrderLargeFirst(work_list);
  const Timestamp newest = work_list.empty() ? manifest_newest : NewestTimestamp(work_list);
  if (!DeliverFiles(*this, work_list)) ExitProcessWith(0);
  // A file delivered with another digest is not installed: the next run must check it again.
  if (newest > storedTimestamp_ && delivery_.mismatchedStreams == 0) StoreTimestamp(newest);
  EndSteps();
}

// data.dat lies in the game executable's folder, which is never followed when it is a link: the
// timestamp then stays unstored, and the next run checks every file again.
void TDownloaderThread::StoreTimestamp(Timestamp newest) {
  if (const auto link = FirstLinkedFolder(LauncherFolder(), settings_.gamePath)) {
    LogLine(u"data.dat not written: " + *link + u" is a link");
    return;
  }
  WriteStoredTimestamp(DataFilePath(LauncherFolder(), settings_.gamePath), newest);
  storedTimestamp_ = newest;
}

size_t TDownloaderThread::ReadHeaderLine(char* data, size_t size, size_t count, void* worker) {
  auto& self = *static_cast<TDownloaderThread*>(worker);
  const size_t length = size * count;
  if (const std::optional<int64_t> body = ContentLengthOf({data, length})) {
    // A body announced above the limit is refused before any of it arrives.
    if (*body > 0 && static_cast<uint64_t>(*body) > self.settings_.limits.manifestBytes) return 0;
    self.pending_.SetFilePosition(0);
    self.pending_.SetFileMax(*body);
    self.pending_.SetTotalPosition(0);
    self.pending_.SetTotalMax(*body);
    self.Display();
  }
  return length;
}

size_t TDownloaderThread::WriteManifestData(char* data, size_t size, size_t count, void* worker) {
  auto& self = *static_cast<TDownloaderThread*>(worker);
  const size_t length = size * count;
  // The body is kept in memory: past the limit the transfer fails instead.
  if (length > self.settings_.limits.manifestBytes - self.manifest_.size()) return 0;
  self.manifest_.append(data, length);
  const auto received = static_cast<int64_t>(self.manifest_.size());
  // The window writes the bar only inside ApplyDisplay, while this thread waits for it, so
  // reading its maximum here races with nothing.
  self.pending_.SetDownloadText(FormatManifestAmount(received, self.settings_.totalBar->Max()));
  self.pending_.SetFilePosition(received);
  self.pending_.SetTotalPosition(received);
  const int64_t now = self.ReadCounter();
  self.pending_.SetSpeedText(
      FormatSpeed(TransferSpeed(received, self.transferStart_, now, self.frequency_)));
  self.Display();
  return length;
}

std::u16string TDownloaderThread::Text(StatusKey key) const {
  return settings_.texts->Text(static_cast<size_t>(StatusTag(key)));
}

void TDownloaderThread::SetStatus(StatusKey key) {
  pending_.SetStatusKey(StatusTag(key));
  pending_.SetStatusText(Text(key));
}

void TDownloaderThread::SetDownloadingStatus(const std::u16string& path) {
  pending_.SetStatusKey(-StatusTag(StatusKey::Downloading));
  pending_.SetStatusText(StatusWithArgument(Text(StatusKey::Downloading), path), path);
}

void TDownloaderThread::Display() {
  Synchronize([this] { ApplyDisplay(); });
}

void TDownloaderThread::SetButtons(bool enabled) {
  buttonsEnabled_ = enabled;
  Synchronize([this] { ApplyButtons(); });
}

void TDownloaderThread::ReportFailure(const std::u16string& text, const std::u16string& caption) {
  pending_.SetStatusKey(StatusTag(StatusKey::CouldNotUpdate));
  // A worker asked to stop has had its transfer aborted: a box would hold the closing window.
  // A delivery that showed why it failed needs no second box.
  if (!Terminated() && !delivery_.failureShown) ShowMessage(text, caption, MessageIcon::Error);
  pending_.SetStatusText(Text(StatusKey::CouldNotUpdate));
  Display();
}

void TDownloaderThread::ReportFailedTransfer(const std::u16string& what) {
  ReportFailure(what, u"Unable to download...");
}

CURLcode TDownloaderThread::Transfer(CURL* handle, const std::string& address,
                                     TransferCallback write, void* state,
                                     const TransferOptions& options) {
  TransferOptions bounded = options;
  bounded.limits = &settings_.limits;
  bounded.stop = [this] { return Terminated(); };
  return PerformTransfer(handle, address, caBundle_, write, state, bounded);
}

void TDownloaderThread::EndSteps() {
  handle_.reset();
  pending_.SetTransferLabelsVisible(false);
  pending_.SetFileMax(1);
  pending_.SetFilePosition(1);
  pending_.SetTotalMax(1);
  pending_.SetTotalPosition(1);
  pending_.SetDownloadText(u"");
  pending_.SetSpeedText(u"");
  Display();
  Synchronize([this] {
    if (taskbarProgress_) taskbarProgress_->SetProgressState(TaskbarProgress::State::NoProgress);
  });
  SetButtons(true);
}
