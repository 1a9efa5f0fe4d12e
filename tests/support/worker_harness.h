#pragma once

// Runs one update worker the way the launcher's window does: the test's thread is the window
// thread (a TApplication), the worker drives real controls, and every box is recorded.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/downloader_thread.h"
#include "headless/worker_controls.h"
#include "support/scripted_dialogs.h"
#include "toolkit/application.h"

struct WorkerWindow : WorkerControls {
  DownloadSettings Settings(std::u16string address) {
    return WorkerControls::Settings(std::move(address), u"system\\game.exe");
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
