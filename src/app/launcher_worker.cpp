#include "app/launcher_worker.h"

#include "os/unicode.h"
#include "toolkit/log.h"

void TLauncherWorker::ApplyDisplay() {
  const bool status = Pending().HasStatusText();
  TDownloaderThread::ApplyDisplay();
  if (!status) return;
  const TLabel& label = *Settings().statusLabel;
  LogLine(u"status " + os::DecimalText(int64_t{label.Tag()}) + u" " + label.Caption());
}

void TLauncherWorker::ApplyButtons() {
  TDownloaderThread::ApplyButtons();
  LogLine(Settings().startButton->Enabled() ? u"buttons enabled" : u"buttons disabled");
}
