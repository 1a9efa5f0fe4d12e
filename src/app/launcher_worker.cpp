#include "app/launcher_worker.h"

#include "toolkit/log.h"

void TLauncherWorker::ApplyDisplay() {
  const bool status = Pending().HasStatusText();
  TDownloaderThread::ApplyDisplay();
  if (!status) return;
  const TLabel& label = *Settings().statusLabel;
  const std::string key = std::to_string(label.Tag());
  LogLine(u"status " + std::u16string(key.begin(), key.end()) + u" " + label.Caption());
}

void TLauncherWorker::ApplyButtons() {
  TDownloaderThread::ApplyButtons();
  LogLine(Settings().startButton->Enabled() ? u"buttons enabled" : u"buttons disabled");
}
