#include "app/launcher_log.h"

#include <cstdio>
#include <cstdlib>

#include "os/file.h"
#include "os/system_error.h"
#include "os/unicode.h"
#include "toolkit/log.h"

namespace {

// Line breaks inside one entry would look like entries of their own.
std::u16string OneLine(std::u16string_view text) {
  std::u16string line;
  for (char16_t c : text) {
    if (c == u'\n') {
      line += u"\\n";
    } else if (c != u'\r') {
      line += c;
    }
  }
  return line;
}

}  // namespace

// The previous run's log is moved aside and the new one made new, so that a link planted under
// either name is moved or replaced, never written through: the launcher may run elevated.
LauncherLog::LauncherLog(const std::u16string& folder) {
  const std::u16string path = folder + u"launcher.log";
  try {
    if (os::KindOfPath(path) != os::PathKind::Missing) os::RenameReplacing(path, path + u".1");
    file_.emplace(path, os::FileOpen::CreateNew, os::FileShare::Read | os::FileShare::Write);
  } catch (const os::SystemError&) {
    file_.reset();
  }
}

void LauncherLog::Line(std::u16string_view text) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%4lld.%03lld] ", static_cast<long long>(elapsed / 1000),
                static_cast<long long>(elapsed % 1000));
  const std::string line = stamp + os::Utf16ToUtf8(OneLine(text)) + "\r\n";
  std::lock_guard lock(mutex_);
  if (!file_) return;
  try {
    file_->Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()});
  } catch (const os::SystemError&) {
    file_.reset();  // a full disk ends the log, not the launcher
  }
}

MessageResult LoggingDialogs::ShowMessage(const MessageBoxRequest& request) {
  LogLine(u"box \"" + request.caption + u"\": " + request.text);
  return shown_.ShowMessage(request);
}

void LoggingDialogs::ShowError(const std::u16string& message) {
  LogLine(u"error: " + message);
  shown_.ShowError(message);
}

void LoggingDialogs::ExitProcess(int code) {
  LogLine(u"exit " + os::DecimalText(int64_t{code}));
  shown_.ExitProcess(code);
  std::abort();  // ExitProcess does not return
}
