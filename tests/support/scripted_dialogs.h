#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/dialogs.h"

// A Dialogs implementation for tests: records every box and error, answers boxes from a script
// (OK when the script is empty), and turns an exit into a ProcessExit exception. Installed for
// the life of the object.
class ScriptedDialogs final : public Dialogs {
 public:
  ScriptedDialogs() { SetDialogs(this); }
  ~ScriptedDialogs() override { SetDialogs(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void Answer(MessageResult result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(result);
  }

  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex_);
    boxes_.push_back(request);
    if (answers_.empty()) return MessageResult::Ok;
    const MessageResult result = answers_.front();
    answers_.pop_front();
    return result;
  }

  void ShowError(const std::u16string& message) override {
    std::lock_guard lock(mutex_);
    errors_.push_back(message);
  }

  [[noreturn]] void ExitProcess(int code) override {
    {
      std::lock_guard lock(mutex_);
      exit_codes_.push_back(code);
    }
    throw ProcessExit{code};
  }

  std::vector<MessageBoxRequest> Boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
  }
  std::vector<std::u16string> Errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  std::vector<int> ExitCodes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<MessageResult> answers_;
  std::vector<MessageBoxRequest> boxes_;
  std::vector<std::u16string> errors_;
  std::vector<int> exit_codes_;
};
