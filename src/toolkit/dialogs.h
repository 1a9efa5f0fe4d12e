#pragma once

#include <string>

#include "toolkit/message_box.h"

// Message boxes and process exit go through one interface, so that the Windows build shows real
// boxes (MessageBoxW without owner window, ExitProcess) while tests see every box, answer it, and
// observe an exit code instead of dying.

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A message box without owner window; returns once it is dismissed. Safe from any thread.
  virtual MessageResult ShowMessage(const MessageBoxRequest& request) = 0;
  // The toolkit's standard error box for an Exception that reached the top of a thread or of
  // the message loop.
  virtual void ShowError(const std::u16string& message) = 0;
  // Ends the process at once with this exit code. Test implementations do not return either:
  // they throw ProcessExit, which unwinds to whoever runs the code under test.
  [[noreturn]] virtual void ExitProcess(int code) = 0;
};

// Thrown by test implementations of Dialogs::ExitProcess. Deliberately not an Exception, so
// that no handler for the system's errors swallows it.
struct ProcessExit {
  int code;
};

// The process-wide implementation: the platform's own unless a test installed another.
Dialogs& CurrentDialogs();
// Installs an implementation (nullptr restores the platform's own). Not thread-safe: call it
// before any thread that may show a box starts.
void SetDialogs(Dialogs* dialogs);

// Shorthands for the common case of one box with an OK button.
MessageResult ShowMessage(std::u16string text, std::u16string caption, MessageIcon icon,
                          MessageButtons buttons = MessageButtons::Ok);
[[noreturn]] void ExitProcessWith(int code);
