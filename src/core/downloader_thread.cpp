#include "core/downloader_thread.h"

#include <vector>

#include "core/check_files.h"
#include "core/entry_set.h"
#include "core/launcher_folder.h"
#include "core/manifest.h"
#include "core/progress_text.h"
#include "core/self_update.h"
#include "core/stored_timestamp.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "toolkit/dialogs.h"

namespace {

constexpr char16_t kManifestName[] = u"files.xml";

}  // namespace

// Receives the manifest into the worker's buffer and shows its progress on both bars.
class TDownloaderThread::ManifestSink final : public TransferSink {
 public:
  explicit ManifestSink(TDownloaderThread& worker) : w_(worker) {}

  bool Header(std::string_view line) override {
    if (const std::optional<int64_t> body = ContentLengthOf(line)) {
      w_.pending_.SetFilePosition(0);
      w_.pending_.SetFileMax(*body);
      w_.pending_.SetTotalPosition(0);
      w_.pending_.SetTotalMax(*body);
      w_.Display();
    }
    return true;
  }

  size_t Write(const char* data, size_t length) override {
    w_.manifest_.append(data, length);
    const auto received = static_cast<int64_t>(w_.manifest_.size());
    // The window writes the bar only inside ApplyDisplay, while this thread waits for it, so
    // reading its maximum here races with nothing.
    w_.pending_.SetDownloadText(FormatManifestAmount(received, w_.settings_.totalBar->Max()));
    w_.pending_.SetFilePosition(received);
    w_.pending_.SetTotalPosition(received);
    const int64_t now = w_.ReadCounter();
    w_.pending_.SetSpeedText(
        FormatSpeed(TransferSpeed(received, w_.transferStart_, now, w_.frequency_)));
    w_.Display();
    return length;
  }

 private:
  TDownloaderThread& w_;
};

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
  ManifestSink sink(*this);
  return Transfer(handle_->get(), address, sink) == CURLE_OK;
}

void TDownloaderThread::ProcessManifest() {
  EntrySet entries;
  File self;
  if (!ParseManifest(manifest_, entries, self)) {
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
  // Every entry that verification keeps off the list is installed; when it keeps none, the
  // whole manifest is, and its newest timestamp is the one to remember.
  const Timestamp manifest_newest = NewestTimestamp(work_list);
  const bool quick_check = !settings_.fullCheck && !storedTimestamp_.IsZero();
  CheckFiles(*this, work_list, quick_check, storedTimestamp_);
  OrderLargeFirst(work_list);
  const Timestamp newest = work_list.empty() ? manifest_newest : NewestTimestamp(work_list);
  if (!DeliverFiles(*this, work_list)) ExitProcessWith(0);
  if (newest > storedTimestamp_) {
    WriteStoredTimestamp(DataFilePath(LauncherFolder(), settings_.gamePath), newest);
    storedTimestamp_ = newest;
  }
  EndSteps();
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
  pending_.SetStatusText(Text(StatusKey::Downloading) + path, path);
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
  ShowMessage(text, caption, MessageIcon::Error);
  pending_.SetStatusText(Text(StatusKey::CouldNotUpdate));
  Display();
}

void TDownloaderThread::ReportFailedTransfer(const std::u16string& what) {
  ReportFailure(what, u"Unable to download...");
}

CURLcode TDownloaderThread::Transfer(CURL* handle, const std::string& address, TransferSink& sink,
                                     const std::string* form) {
  return PerformTransfer(handle, address, caBundle_, sink, form);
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
