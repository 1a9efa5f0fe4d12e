#include "app/window_run_view.h"

#include "os/unicode.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/log.h"
#include "toolkit/thread.h"

namespace {

template <typename T, typename Apply>
void Take(const std::optional<T>& recorded, Apply apply) {
  if (recorded) apply(*recorded);
}

TaskbarProgress* TaskbarOf(const RunControls& controls) {
  return controls.taskbar ? *controls.taskbar : nullptr;
}

}  // namespace

void WindowRunView::Apply(const PendingDisplay& change, const RunControls& c) {
  Take(change.DownloadLabelVisible(), [&](bool visible) { c.downloadLabel->SetVisible(visible); });
  Take(change.SpeedLabelVisible(), [&](bool visible) { c.speedLabel->SetVisible(visible); });
  Take(change.StatusKey(), [&](int key) { c.statusLabel->SetTag(key); });
  Take(change.FilePosition(), [&](int64_t v) { c.fileBar->SetPosition(v); });
  Take(change.FileMax(), [&](int64_t v) { c.fileBar->SetMax(v); });
  Take(change.TotalPosition(), [&](int64_t v) {
    c.totalBar->SetPosition(v);
    if (TaskbarProgress* taskbar = TaskbarOf(c)) {
      taskbar->SetProgressValue(c.totalBar->Position(), c.totalBar->Max());
    }
  });
  Take(change.TotalMax(), [&](int64_t v) { c.totalBar->SetMax(v); });
  Take(change.StatusText(), [&](const std::u16string& text) {
    c.statusLabel->SetCaption(text);
    if (c.statusArgument) *c.statusArgument = change.StatusArgument();
  });
  Take(change.DownloadText(), [&](const std::u16string& t) { c.downloadLabel->SetCaption(t); });
  Take(change.SpeedText(), [&](const std::u16string& t) { c.speedLabel->SetCaption(t); });
}

WindowRunView::WindowRunView(const RunControls& controls) : waiting_(std::make_shared<Waiting>()) {
  waiting_->controls = controls;
  waiting_->frame.SetEnabled(false);
  waiting_->frame.SetInterval(kFrameMilliseconds);
  waiting_->frame.OnTimer = [waiting = waiting_.get()](TObject*) { EndRest(*waiting); };
}

WindowRunView::~WindowRunView() {
  waiting_->frame.SetEnabled(false);
  std::lock_guard lock(waiting_->mutex);
  waiting_->alive = false;
}

void WindowRunView::ShowWaiting(Waiting& waiting, bool paced) {
  if (paced && waiting.frame.Enabled()) return;  // the end of the rest shows what waits
  PendingDisplay changes;
  {
    std::lock_guard lock(waiting.mutex);
    if (!waiting.alive) return;
    changes = std::move(waiting.changes);
    waiting.changes.Clear();
    waiting.callQueued = false;
  }
  Apply(changes, waiting.controls);
  if (paced) waiting.frame.SetEnabled(true);  // the window rests
}

// A call handed over during the rest left its changes waiting (and the worker, seeing a call
// queued, hands over no other): they are shown now, and the window rests again. Without any,
// the window waits for the next call.
void WindowRunView::EndRest(Waiting& waiting) {
  waiting.frame.SetEnabled(false);
  bool queued = false;
  {
    std::lock_guard lock(waiting.mutex);
    queued = waiting.callQueued;
  }
  if (queued) ShowWaiting(waiting, true);
}

void WindowRunView::Show(const PendingDisplay& change) {
  if (change.StatusKey()) statusKey_ = *change.StatusKey();
  if (change.StatusText()) {
    LogLine(u"status " + os::DecimalText(int64_t{statusKey_}) + u" " + *change.StatusText());
  }
  bool queue = false;
  {
    std::lock_guard lock(waiting_->mutex);
    waiting_->changes.MergeFrom(change);
    queue = !waiting_->callQueued;
    waiting_->callQueued = true;
  }
  TApplication& application = Application();
  if (application.IsWindowThread()) {
    ShowWaiting(*waiting_);
  } else if (queue) {
    application.Post([waiting = waiting_] { ShowWaiting(*waiting, true); });
  }
}

void WindowRunView::ShowButtons(bool enabled) {
  RunOnWindowThread([this, enabled] {
    ShowWaiting(*waiting_);
    waiting_->controls.startButton->SetEnabled(enabled);
    waiting_->controls.checkButton->SetEnabled(enabled);
    LogLine(enabled ? u"buttons enabled" : u"buttons disabled");
  });
}

void WindowRunView::ShowTaskbarState(TaskbarProgress::State state) {
  RunOnWindowThread([this, state] {
    ShowWaiting(*waiting_);
    if (TaskbarProgress* taskbar = TaskbarOf(waiting_->controls)) taskbar->SetProgressState(state);
  });
}

void WindowRunView::Settle() {
  RunOnWindowThread([this] { ShowWaiting(*waiting_); });
}

void WindowRunView::EndApplication(int code) {
  RunOnWindowThread([this, code] {
    ShowWaiting(*waiting_);
    ExitProcessWith(code);
  });
}

void WindowRunView::EndForHandOver() {
  RunOnWindowThread([] { Application().Terminate(); });
}

void WindowRunView::ShowBox(const MessageBoxRequest& box) { CurrentDialogs().ShowMessage(box); }

void WindowRunView::ShowCheckPosition(int64_t position) {
  waiting_->controls.totalBar->SetPosition(position);
}
