#pragma once

#include "core/downloader_thread.h"

// The window's update worker: the engine's worker, with every status text it shows and every
// change of the buttons written to the support log.
class TLauncherWorker : public TDownloaderThread {
 public:
  using TDownloaderThread::TDownloaderThread;

  void ApplyDisplay() override;
  void ApplyButtons() override;
};
