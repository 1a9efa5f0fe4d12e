#pragma once

#include <string>

#include "controls/al_progress_bar.h"
#include "controls/img_btn.h"
#include "core/run_view.h"
#include "toolkit/label.h"
#include "toolkit/taskbar.h"

// The controls a run shows itself in. The window owns them; they outlive every worker.
struct RunControls {
  TLabel* statusLabel = nullptr;
  TLabel* downloadLabel = nullptr;
  TLabel* speedLabel = nullptr;
  TALProgressBar* fileBar = nullptr;
  TALProgressBar* totalBar = nullptr;
  TImgBtn* startButton = nullptr;
  TImgBtn* checkButton = nullptr;
  // Where the path that follows the status text goes (empty for a text without one), so that
  // the window can put it after another language's text.
  std::u16string* statusArgument = nullptr;
  // The window's taskbar button, or nothing (read when a change arrives: it is made later).
  TaskbarProgress* const* taskbar = nullptr;
};

// The window as the engine's view: each change is applied to the controls on the window thread
// while the worker waits, and every status text and change of the buttons is written to the
// support log.
class WindowRunView final : public RunView {
 public:
  explicit WindowRunView(const RunControls& controls) : controls_(controls) {}

  void Show(const PendingDisplay& change) override;
  void ShowButtons(bool enabled) override;
  void ShowTaskbarState(TaskbarProgress::State state) override;
  // As the close button does: the process ends with the code.
  void EndApplication(int code) override;
  void ShowCheckPosition(int64_t position) override;

  // Window thread: the change applied to the controls, in PendingDisplay's order.
  static void Apply(const PendingDisplay& change, const RunControls& controls);

 private:
  RunControls controls_;
};
