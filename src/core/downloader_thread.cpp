#include "core/downloader_thread.h"

#include <utility>
#include <vector>

#include "core/delivery.h"
#include "core/entry_set.h"
#include "core/launcher_folder.h"
#include "core/manifest.h"
#include "core/progress_text.h"
#include "core/self_update.h"
#include "core/stored_timestamp.h"
#include "core/verification.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "os/codepage.h"
#include "toolkit/dialogs.h"

namespace {

// Status keys: indexes of the status texts in the language table.
constexpr int kCouldNotUpdate = 3;
constexpr int kDownloadingUpdatesList = 8;

constexpr char16_t kManifestName[] = u"files.xml";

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

TDownloaderThread::~TDownloaderThread() {
  // Execute and the calls it handed to the window use this object's members.
  Shutdown();
}

void TDownloaderThread::ApplyDisplay() {
  pending_.Apply({settings_.statusLabel, settings_.downloadLabel, settings_.speedLabel,
                  settings_.fileBar, settings_.totalBar},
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
  SetStatusFromTable(kDownloadingUpdatesList);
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
  currentAddress_ = os::ToNarrow(settings_.address + kManifestName);
  manifest_.clear();
  CURL* curl = handle_->get();
  curl_easy_setopt(curl, CURLOPT_URL, currentAddress_.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteManifestData);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &ReadHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
  ApplyTlsOptions(curl, caBundle_);

  pending_.SetSpeedLabelVisible(true);
  pending_.SetSpeedText(u"");
  Display();

  transferStart_ = ReadCounter();
  const CURLcode result = curl_easy_perform(curl);
  handle_->Reset();
  if (callbackError_) std::rethrow_exception(std::exchange(callbackError_, nullptr));
  return result == CURLE_OK;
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

size_t TDownloaderThread::ReadHeaderLine(char* data, size_t size, size_t count, void* worker) {
  auto* self = static_cast<TDownloaderThread*>(worker);
  const size_t length = size * count;
  try {
    if (const std::optional<int64_t> body = ContentLengthOf({data, length})) {
      self->pending_.SetFilePosition(0);
      self->pending_.SetFileMax(*body);
      self->pending_.SetTotalPosition(0);
      self->pending_.SetTotalMax(*body);
      self->Display();
    }
  } catch (...) {
    self->callbackError_ = std::current_exception();
    return 0;  // ends the transfer; the error is raised once libcurl has returned
  }
  return length;
}

size_t TDownloaderThread::WriteManifestData(char* data, size_t size, size_t count, void* worker) {
  auto* self = static_cast<TDownloaderThread*>(worker);
  const size_t length = size * count;
  try {
    self->manifest_.append(data, length);
    const auto received = static_cast<int64_t>(self->manifest_.size());
    // The window writes the bar only inside ApplyDisplay, while this thread waits for it, so
    // reading its maximum here races with nothing.
    self->pending_.SetDownloadText(FormatManifestAmount(received, self->settings_.totalBar->Max()));
    self->pending_.SetFilePosition(received);
    self->pending_.SetTotalPosition(received);
    self->currentTime_ = self->ReadCounter();
    self->pending_.SetSpeedText(FormatSpeed(
        TransferSpeed(received, self->transferStart_, self->currentTime_, self->frequency_)));
    self->Display();
  } catch (...) {
    self->callbackError_ = std::current_exception();
    return 0;
  }
  return length;
}

void TDownloaderThread::SetStatusFromTable(int key) {
  pending_.SetStatusKey(key);
  pending_.SetStatusText(settings_.texts->Text(static_cast<size_t>(key)));
}

void TDownloaderThread::Display() {
  Synchronize([this] { ApplyDisplay(); });
}

void TDownloaderThread::SetButtons(bool enabled) {
  buttonsEnabled_ = enabled;
  Synchronize([this] { ApplyButtons(); });
}

void TDownloaderThread::ReportFailedTransfer(const std::u16string& what) {
  pending_.SetStatusKey(kCouldNotUpdate);
  ShowMessage(what, u"Unable to download...", MessageIcon::Error);
  pending_.SetStatusText(settings_.texts->Text(kCouldNotUpdate));
  Display();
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
