#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/file.h"
#include "toolkit/dialogs.h"

// launcher.log beside the launcher, for support: every line carries the seconds since the
// launcher started. The two runs before are kept as launcher.log.1 and launcher.log.2 (the older).
// A folder the launcher cannot write to gets no log; the launcher runs as before.
class LauncherLog {
 public:
  explicit LauncherLog(const std::u16string& folder);
  // Any thread.
  void Line(std::u16string_view text);
  bool Open() const { return file_.has_value(); }

 private:
  std::mutex mutex_;
  std::optional<os::FileHandle> file_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Shows every box, error and exit through the dialogs it wraps, writing each to the log first.
class LoggingDialogs final : public Dialogs {
 public:
  explicit LoggingDialogs(Dialogs& shown) : shown_(shown) {}

  MessageResult ShowMessage(const MessageBoxRequest& request) override;
  void ShowError(const std::u16string& message) override;
  [[noreturn]] void ExitProcess(int code) override;

 private:
  Dialogs& shown_;
};
