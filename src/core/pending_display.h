#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "controls/al_progress_bar.h"
#include "toolkit/label.h"
#include "toolkit/taskbar.h"

// The controls a worker reports to. It never touches them itself: it records changes here and
// has them applied on the window thread.
struct DisplayTargets {
  TLabel* statusLabel = nullptr;
  TLabel* downloadLabel = nullptr;
  TLabel* speedLabel = nullptr;
  TALProgressBar* fileBar = nullptr;
  TALProgressBar* totalBar = nullptr;
  // Where the path that follows the status text goes (empty for a text without one), so that
  // the window can put it after another language's text; nullptr: nowhere.
  std::u16string* statusArgument = nullptr;
};

// Changes waiting for the window thread. Each setter only records its value; only the last
// value set before an Apply reaches the window.
class PendingDisplay {
 public:
  void SetFilePosition(int64_t value) { filePosition_ = value; }
  void SetFileMax(int64_t value) { fileMax_ = value; }
  void SetTotalPosition(int64_t value) { totalPosition_ = value; }
  void SetTotalMax(int64_t value) { totalMax_ = value; }
  // argument: the path at the end of text, for a status whose key is negative.
  void SetStatusText(std::u16string text, std::u16string argument = {}) {
    statusText_ = std::move(text);
    statusArgument_ = std::move(argument);
  }
  void SetDownloadText(std::u16string text) { downloadText_ = std::move(text); }
  void SetSpeedText(std::u16string text) { speedText_ = std::move(text); }
  // The status key travels into the status label's Tag, never after the text it belongs to.
  void SetStatusKey(int key) { statusKey_ = key; }
  // Showing or hiding the amount and the speed label, applied before the values.
  void SetDownloadLabelVisible(bool visible) { downloadLabelVisible_ = visible; }
  void SetSpeedLabelVisible(bool visible) { speedLabelVisible_ = visible; }
  void SetTransferLabelsVisible(bool visible) {
    SetDownloadLabelVisible(visible);
    SetSpeedLabelVisible(visible);
  }

  bool HasStatusText() const { return statusText_.has_value(); }

  // Window thread: applies what was recorded, in a fixed order, and forgets it. The taskbar
  // button mirrors the total bar as it stands after its position and before a new maximum.
  void Apply(const DisplayTargets& targets, TaskbarProgress* taskbar);

 private:
  std::optional<int64_t> filePosition_, fileMax_, totalPosition_, totalMax_;
  std::optional<std::u16string> statusText_, downloadText_, speedText_;
  std::u16string statusArgument_;
  std::optional<int> statusKey_;
  std::optional<bool> downloadLabelVisible_, speedLabelVisible_;
};
