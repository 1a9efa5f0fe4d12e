#include "app/window_run_view.h"

#include "os/unicode.h"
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

void WindowRunView::Show(const PendingDisplay& change) {
  RunOnWindowThread([this, &change] {
    Apply(change, controls_);
    if (!change.HasStatusText()) return;
    const TLabel& label = *controls_.statusLabel;
    LogLine(u"status " + os::DecimalText(int64_t{label.Tag()}) + u" " + label.Caption());
  });
}

void WindowRunView::ShowButtons(bool enabled) {
  RunOnWindowThread([this, enabled] {
    controls_.startButton->SetEnabled(enabled);
    controls_.checkButton->SetEnabled(enabled);
    LogLine(enabled ? u"buttons enabled" : u"buttons disabled");
  });
}

void WindowRunView::ShowTaskbarState(TaskbarProgress::State state) {
  RunOnWindowThread([this, state] {
    if (TaskbarProgress* taskbar = TaskbarOf(controls_)) taskbar->SetProgressState(state);
  });
}

void WindowRunView::EndApplication(int code) {
  RunOnWindowThread([code] { ExitProcessWith(code); });
}

void WindowRunView::ShowCheckPosition(int64_t position) {
  controls_.totalBar->SetPosition(position);
}
