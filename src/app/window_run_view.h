#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "controls/al_progress_bar.h"
#include "controls/img_btn.h"
#include "core/run_view.h"
#include "toolkit/label.h"
#include "toolkit/taskbar.h"
#include "toolkit/timer.h"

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

// The window as the engine's view. The worker never waits for the window to paint progress:
// display changes coalesce (the latest value of each wins) and reach the controls through one
// handed-over call at a time, so a window thread that is busy sees fewer, newer changes; after
// each such call the window rests for a frame (kFrameMilliseconds), so that progress is painted
// at most about 60 times a second however fast the changes come. The
// buttons, the taskbar state and the end of the application are synchronous and come after every
// change handed in before them. Every status text is written to the support log as the worker
// sets it, in order, whether or not the window showed it.
class WindowRunView final : public RunView {
 public:
  explicit WindowRunView(const RunControls& controls);
  // Calls still on their way to the window thread then find the view gone and do nothing.
  ~WindowRunView() override;
  WindowRunView(const WindowRunView&) = delete;
  WindowRunView& operator=(const WindowRunView&) = delete;

  void Show(const PendingDisplay& change) override;
  void ShowButtons(bool enabled) override;
  void ShowTaskbarState(TaskbarProgress::State state) override;
  void Settle() override;
  // As the close button does: the process ends with the code.
  void EndApplication(int code) override;
  void EndForHandOver() override;
  // As the launcher shows every box: without owner window, from the calling thread.
  void ShowBox(const MessageBoxRequest& box) override;
  void ShowCheckPosition(int64_t position) override;

  static constexpr uint32_t kFrameMilliseconds = 16;

  // Window thread: the change applied to the controls, in PendingDisplay's order.
  static void Apply(const PendingDisplay& change, const RunControls& controls);

 private:
  // What the worker's thread and the window thread share: the changes not shown yet.
  struct Waiting {
    std::mutex mutex;
    PendingDisplay changes;   // guarded by mutex
    bool callQueued = false;  // guarded by mutex: a call that will show them is on its way
    bool alive = true;        // guarded by mutex
    RunControls controls;
    TTimer frame;  // window thread: enabled while the window rests after showing changes
  };
  // Window thread: applies what waits. A paced call leaves it waiting while the window rests,
  // and rests after applying; the synchronous calls apply at once.
  static void ShowWaiting(Waiting& waiting, bool paced = false);
  static void EndRest(Waiting& waiting);

  std::shared_ptr<Waiting> waiting_;
  int statusKey_ = 0;  // the worker's side: the key a status text without one is logged with
};
