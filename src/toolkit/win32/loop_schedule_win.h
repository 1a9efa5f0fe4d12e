#pragma once

#include <windows.h>

#include <cstdint>

class TTimer;

// The window thread's work that comes with no message of its own: the timers, and the paints
// that windows collect. The toolkit's message loop serves it between messages (RunDue) and then
// waits for the next message or the earliest timer's deadline, whichever comes first
// (WaitMilliseconds): a frame of an animation costs one wait and no message. A loop that is not
// the toolkit's (a message box's, the system's move loop) knows nothing of it; while one runs, a
// ForeignLoop keeps one thread timer at the earliest deadline and windows post their paints.
// Window thread only.
namespace loop_schedule {

// The timer falls due interval_ms from now, and every interval_ms after that, until removed.
void AddTimer(TTimer& timer, uint32_t interval_ms);
void RemoveTimer(TTimer& timer);

// A window's collected paint, run by the loop before it waits again.
class WaitingPaint {
 public:
  virtual void PaintWaiting() = 0;

 protected:
  ~WaitingPaint() = default;
};

// Asks for paint.PaintWaiting() before the loop waits again (once, however often asked). False
// while a loop that is not the toolkit's runs: the caller then posts a message of its own.
bool RequestPaint(WaitingPaint& paint);
// Forgets a requested paint, for a window that goes.
void CancelPaint(WaitingPaint& paint);

// Microseconds of the monotonic clock the deadlines are kept in.
uint64_t NowMicroseconds();

// Fires every timer that is due, each once, earliest first, then runs the requested paints.
void RunDue();
// Milliseconds until the earliest timer falls due (0 when one is due), INFINITE when none runs.
DWORD WaitMilliseconds();

// While one exists, a loop that is not the toolkit's may run on this thread: the requested
// paints are run at once, later ones are posted, and one thread timer fires the timers.
class ForeignLoop {
 public:
  ForeignLoop();
  ~ForeignLoop();
  ForeignLoop(const ForeignLoop&) = delete;
  ForeignLoop& operator=(const ForeignLoop&) = delete;
};

}  // namespace loop_schedule
