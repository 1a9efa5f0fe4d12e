#pragma once

// Runs one update worker the way the launcher's window does: the test's thread is the window
// thread (a TApplication), the worker shows its run through a view that records what a window
// would show, applied on that thread, and every box is recorded.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/builtin_texts.h"
#include "core/downloader_thread.h"
#include "core/language_table.h"
#include "core/run_view.h"
#include "support/scripted_dialogs.h"
#include "toolkit/application.h"
#include "toolkit/thread.h"

// What a label, a bar and a button of the window would hold, under the controls' own names.
struct RecordedLabel {
  std::u16string caption;
  int tag = 0;
  bool visible = true;
  const std::u16string& Caption() const { return caption; }
  int Tag() const { return tag; }
  bool Visible() const { return visible; }
  void SetCaption(std::u16string text) { caption = std::move(text); }
  void SetVisible(bool shown) { visible = shown; }
};

struct RecordedBar {
  int64_t position = 0;
  int64_t max = 100;
  int64_t Position() const { return position; }
  int64_t Max() const { return max; }
  void SetPosition(int64_t value) { position = value; }
};

struct RecordedButton {
  bool enabled = false;
  bool Enabled() const { return enabled; }
};

// A window for a test: the view a worker shows its run through, the language table and the
// stored timestamp that a window keeps for its workers.
struct WorkerWindow : RunView {
  RecordedLabel status, download, speed;
  RecordedBar file, total;
  RecordedButton start, check;
  std::u16string statusArgument;
  std::vector<TaskbarProgress::State> taskbarStates;
  std::vector<std::pair<int, std::u16string>> statuses;  // every status line shown, with its key
  LanguageTable texts;
  Timestamp stored;
  std::optional<int> endedWith;  // the exit code the run asked the application to end with

  WorkerWindow() { texts.Replace(BuiltinEnglishTexts()); }

  DownloadSettings Settings(std::u16string address,
                            std::u16string game_path = u"system\\game.exe") {
    DownloadSettings settings;
    settings.address = std::move(address);
    settings.gamePath = std::move(game_path);
    settings.texts = &texts;
    settings.totalBarMax = total.max;
    // A failed transfer fails the run at once; the tests of retries set their own pauses.
    settings.limits.retryOutageSeconds = 0;
    return settings;
  }

  void Show(const PendingDisplay& change) override {
    RunOnWindowThread([this, &change] { Apply(change); });
  }
  void ShowButtons(bool enabled) override {
    RunOnWindowThread([this, enabled] { start.enabled = check.enabled = enabled; });
  }
  void ShowTaskbarState(TaskbarProgress::State state) override {
    RunOnWindowThread([this, state] { taskbarStates.push_back(state); });
  }
  void Settle() override {}
  void EndApplication(int code) override {
    RunOnWindowThread([this, code] { endedWith = code; });
  }
  void ShowBox(const MessageBoxRequest& box) override { CurrentDialogs().ShowMessage(box); }
  void EndForHandOver() override {
    RunOnWindowThread([] { Application().Terminate(); });
  }
  void ShowCheckPosition(int64_t position) override { total.position = position; }

  // The change as the window applies it, in PendingDisplay's order.
  void Apply(const PendingDisplay& change) {
    if (change.DownloadLabelVisible()) download.visible = *change.DownloadLabelVisible();
    if (change.SpeedLabelVisible()) speed.visible = *change.SpeedLabelVisible();
    if (change.StatusKey()) status.tag = *change.StatusKey();
    if (change.FilePosition()) file.position = *change.FilePosition();
    if (change.FileMax()) file.max = *change.FileMax();
    if (change.TotalPosition()) total.position = *change.TotalPosition();
    if (change.TotalMax()) total.max = *change.TotalMax();
    if (change.StatusText()) {
      status.caption = *change.StatusText();
      statusArgument = change.StatusArgument();
      statuses.emplace_back(status.tag, status.caption);
    }
    if (change.DownloadText()) download.caption = *change.DownloadText();
    if (change.SpeedText()) speed.caption = *change.SpeedText();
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
