#pragma once

#include <functional>
#include <string>
#include <utility>

#include "core/run_view.h"

// A view for a program without a window: it reports each status line with its key and each
// change of the buttons, and hands on the run's boxes and the ends of the application; it shows
// nothing else. A status text without a new key keeps the key shown last, as the window's status
// label keeps its tag.
class LineView final : public RunView {
 public:
  LineView(std::function<void(int key, const std::u16string& text)> status,
           std::function<void(bool enabled)> buttons,
           std::function<void(const MessageBoxRequest& box)> box, std::function<void(int code)> end,
           std::function<void()> handed_over)
      : status_(std::move(status)),
        buttons_(std::move(buttons)),
        box_(std::move(box)),
        end_(std::move(end)),
        handedOver_(std::move(handed_over)) {}

  void Show(const PendingDisplay& change) override {
    if (change.StatusKey()) key_ = *change.StatusKey();
    if (change.StatusText()) status_(key_, *change.StatusText());
  }
  void ShowButtons(bool enabled) override { buttons_(enabled); }
  void ShowTaskbarState(TaskbarProgress::State) override {}
  void Settle() override {}
  void EndApplication(int code) override { end_(code); }
  void EndForHandOver() override { handedOver_(); }
  void ShowBox(const MessageBoxRequest& box) override { box_(box); }
  void ShowCheckPosition(int64_t) override {}

 private:
  std::function<void(int, const std::u16string&)> status_;
  std::function<void(bool)> buttons_;
  std::function<void(const MessageBoxRequest&)> box_;
  std::function<void(int)> end_;
  std::function<void()> handedOver_;
  int key_ = 0;
};
