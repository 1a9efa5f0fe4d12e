#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Changes of what a run shows, recorded by the engine and handed to its view together
// (RunView::Show). Each setter only records its value; only the last value set before a hand-over
// reaches the view, and the view applies them in a fixed order: the transfer labels' visibility,
// the status key, the file bar, the total bar, then the texts.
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

  // What was recorded since the last hand-over; empty where nothing was.
  const std::optional<int64_t>& FilePosition() const { return filePosition_; }
  const std::optional<int64_t>& FileMax() const { return fileMax_; }
  const std::optional<int64_t>& TotalPosition() const { return totalPosition_; }
  const std::optional<int64_t>& TotalMax() const { return totalMax_; }
  const std::optional<std::u16string>& StatusText() const { return statusText_; }
  // The path that follows the status text (empty for a text without one).
  const std::u16string& StatusArgument() const { return statusArgument_; }
  const std::optional<std::u16string>& DownloadText() const { return downloadText_; }
  const std::optional<std::u16string>& SpeedText() const { return speedText_; }
  const std::optional<int>& StatusKey() const { return statusKey_; }
  const std::optional<bool>& DownloadLabelVisible() const { return downloadLabelVisible_; }
  const std::optional<bool>& SpeedLabelVisible() const { return speedLabelVisible_; }

  bool HasStatusText() const { return statusText_.has_value(); }
  // Takes over every value `later` recorded, as if its setters had been called after these: what
  // a view that shows changes less often than they come keeps until it shows them.
  void MergeFrom(const PendingDisplay& later) {
    Merge(filePosition_, later.filePosition_);
    Merge(fileMax_, later.fileMax_);
    Merge(totalPosition_, later.totalPosition_);
    Merge(totalMax_, later.totalMax_);
    if (later.statusText_) statusArgument_ = later.statusArgument_;
    Merge(statusText_, later.statusText_);
    Merge(downloadText_, later.downloadText_);
    Merge(speedText_, later.speedText_);
    Merge(statusKey_, later.statusKey_);
    Merge(downloadLabelVisible_, later.downloadLabelVisible_);
    Merge(speedLabelVisible_, later.speedLabelVisible_);
  }
  // Forgets every recorded value: called once they were handed over.
  void Clear() { *this = PendingDisplay(); }

 private:
  template <typename T>
  static void Merge(std::optional<T>& value, const std::optional<T>& later) {
    if (later) value = later;
  }

  std::optional<int64_t> filePosition_, fileMax_, totalPosition_, totalMax_;
  std::optional<std::u16string> statusText_, downloadText_, speedText_;
  std::u16string statusArgument_;
  std::optional<int> statusKey_;
  std::optional<bool> downloadLabelVisible_, speedLabelVisible_;
};
