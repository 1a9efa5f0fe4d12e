#pragma once

// Runs one update worker the way the launcher's window does: the test's thread is the window
// thread (a TApplication), the worker drives real controls, and every box is recorded.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/builtin_texts.h"
#include "core/downloader_thread.h"
#include "support/scripted_dialogs.h"
#include "toolkit/application.h"

struct WorkerWindow {
  TLabel status, download, speed;
  TALProgressBar file, total;
  TImgBtn start, check;
  LanguageTable texts;
  Timestamp stored;
  TaskbarProgress* taskbar = nullptr;

  WorkerWindow() {
    texts.Replace(BuiltinEnglishTexts());
    start.SetEnabled(false);
    check.SetEnabled(false);
  }

  DownloadSettings Settings(std::u16string address) {
    DownloadSettings settings;
    settings.address = std::move(address);
    settings.gamePath = u"system\\game.exe";
    settings.statusLabel = &status;
    settings.downloadLabel = &download;
    settings.speedLabel = &speed;
    settings.fileBar = &file;
    settings.totalBar = &total;
    settings.startButton = &start;
    settings.checkButton = &check;
    settings.texts = &texts;
    return settings;
  }
};

// Starts the worker and runs the window thread's loop until the worker has ended.
template <typename Worker>
void RunToEnd(TApplication& app, Worker& worker) {
  worker.OnTerminate = [&app] { app.Terminate(); };
  worker.Start();
  app.Run();
  worker.WaitFor();
}

inline std::u16string Utf16(const std::string& ascii) { return {ascii.begin(), ascii.end()}; }
