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

// The runs the folder keeps: this one in launcher.log, the two before it in launcher.log.1 and
// launcher.log.2. Three files at most, whatever happens to any of them.
constexpr int kKeptRuns = 3;

std::u16string KeptLogName(const std::u16string& path, int age) {
  return age == 0 ? path : path + u"." + os::DecimalText(int64_t{age});
}

// Each earlier log moves one place down, the oldest giving way. A log that cannot move (a
// folder stands under the next name) stays, and the one above it replaces it instead: a run is
// lost, never the launcher's start. Renames move a link planted under any of the names, never
// what it points to.
void RotateLogs(const std::u16string& path) {
  for (int age = kKeptRuns - 1; age > 0; --age) {
    const std::u16string older = KeptLogName(path, age - 1);
    try {
      if (os::KindOfPath(older) != os::PathKind::Missing) {
        os::RenameReplacing(older, KeptLogName(path, age));
      }
    } catch (const os::SystemError&) {
    }
  }
}

}  // namespace

// The new log is made new, so that a link planted under its name is never written through: the
// launcher may run elevated. The folder lock (one launcher per folder) is held by now, so no
// other launcher rotates or writes these files meanwhile. Where the previous log could not be
// moved aside it is removed, as this run's log matters more; where that fails too (a read-only
// folder) the launcher runs without a log.
LauncherLog::LauncherLog(const std::u16string& folder) {
  const std::u16string path = folder + u"launcher.log";
  RotateLogs(path);
  try {
    if (os::KindOfPath(path) != os::PathKind::Missing) os::RemoveFile(path);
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
