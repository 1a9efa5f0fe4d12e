#pragma once

#include <cstdint>

#include "core/pending_display.h"
#include "toolkit/message_box.h"
#include "toolkit/taskbar.h"

// What an update run shows, and to whom: the window, the command-line runner, a test. The
// engine never sees a control; it hands its changes to a view, which applies them where it
// shows them (the window marshals them to its thread), and its boxes, which the view shows.
class RunView {
 public:
  virtual ~RunView() = default;

  // The worker's thread. Each returns once the view has taken the change.
  //
  // The recorded display changes, in PendingDisplay's order. The total bar's position travels
  // to the taskbar button too, against the maximum the bar had before this change.
  virtual void Show(const PendingDisplay& change) = 0;
  // The start and the full-check buttons, enabled together or disabled together.
  virtual void ShowButtons(bool enabled) = 0;
  // The taskbar button's progress state.
  virtual void ShowTaskbarState(TaskbarProgress::State state) = 0;
  // Returns once every change handed in before is shown: a message box the run shows next then
  // comes after them, as it would in a window that showed each change at once.
  virtual void Settle() = 0;
  // The run asks the application to end with this exit code (a delivery that failed: the
  // launcher stops there). The worker's steps end after it, without their end steps; a view
  // that ends the process at once need not return.
  virtual void EndApplication(int code) = 0;

  // The run handed over to a self-update's script, which ends the launcher and starts the new
  // one: the application ends as when its window closes, with the buttons still disabled. The
  // worker's steps end after it.
  virtual void EndForHandOver() = 0;

  // The worker's thread or a checker's: shows the box on the calling thread and returns once it
  // is dismissed. It does not settle first: a box that must come after the changes handed in
  // before it follows a Settle.
  virtual void ShowBox(const MessageBoxRequest& box) = 0;

  // The window thread: the total bar's position while the checkers work. The checkers hand it
  // over themselves, coalesced, since they claim entries far faster than a window can paint.
  virtual void ShowCheckPosition(int64_t position) = 0;
};
