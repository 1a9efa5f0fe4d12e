#include "core/pending_display.h"

namespace {

// Hands a recorded value to apply and lowers its flag.
template <typename T, typename Apply>
void Take(std::optional<T>& pending, Apply apply) {
  if (!pending) return;
  apply(*pending);
  pending.reset();
}

}  // namespace

void PendingDisplay::Apply(const DisplayTargets& targets, TaskbarProgress* taskbar) {
  Take(downloadLabelVisible_, [&](bool visible) { targets.downloadLabel->SetVisible(visible); });
  Take(speedLabelVisible_, [&](bool visible) { targets.speedLabel->SetVisible(visible); });
  Take(statusKey_, [&](int key) { targets.statusLabel->SetTag(key); });
  Take(filePosition_, [&](int64_t v) { targets.fileBar->SetPosition(v); });
  Take(fileMax_, [&](int64_t v) { targets.fileBar->SetMax(v); });
  Take(totalPosition_, [&](int64_t v) {
    targets.totalBar->SetPosition(v);
    if (taskbar) taskbar->SetProgressValue(targets.totalBar->Position(), targets.totalBar->Max());
  });
  Take(totalMax_, [&](int64_t v) { targets.totalBar->SetMax(v); });
  Take(statusText_, [&](std::u16string& t) {
    targets.statusLabel->SetCaption(std::move(t));
    if (targets.statusArgument) *targets.statusArgument = statusArgument_;
  });
  Take(downloadText_, [&](std::u16string& t) { targets.downloadLabel->SetCaption(std::move(t)); });
  Take(speedText_, [&](std::u16string& t) { targets.speedLabel->SetCaption(std::move(t)); });
}
