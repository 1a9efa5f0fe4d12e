#include "core/downloader_thread.h"

#include "core/transfer.h"
#include "os/clock.h"

TDownloaderThread::TDownloaderThread(bool createSuspended, Timestamp& storedTimestamp,
                                     RunView& view, const DownloadSettings& settings)
    : TThread(createSuspended),
      run_(
          settings, view, [this] { return ReadCounter(); }, [this] { return Terminated(); }),
      steps_(run_, storedTimestamp) {}

std::optional<WorkerStartFault> RunStartFault(const DownloadSettings& settings) {
  const CurlGlobal transfers;
  if (!transfers.Ready()) return WorkerStartFault::TransfersUnavailable;
  if (settings.address.empty() || settings.address.back() != u'/') {
    return WorkerStartFault::AddressWithoutSlash;
  }
  return std::nullopt;
}

WorkerStart MakeDownloaderThread(bool createSuspended, Timestamp& storedTimestamp, RunView& view,
                                 const DownloadSettings& settings) {
  // Held while the worker is made, so that the worker's own reference finds libcurl ready.
  const CurlGlobal transfers;
  if (const std::optional<WorkerStartFault> fault = RunStartFault(settings)) {
    return {nullptr, fault};
  }
  return {MakeThread<TDownloaderThread>(createSuspended, storedTimestamp, view, settings),
          std::nullopt};
}

int64_t TDownloaderThread::ReadCounter() { return os::PerformanceCounter(); }

void TDownloaderThread::Execute() { replacedItself_ = steps_.Run() == StepResult::HandedOver; }
