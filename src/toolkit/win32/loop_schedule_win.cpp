#include "toolkit/win32/loop_schedule_win.h"

#include <algorithm>
#include <vector>

#include "toolkit/timer.h"

namespace loop_schedule {
namespace {

struct RunningTimer {
  TTimer* timer;
  uint64_t interval_us;
  uint64_t due_us;
};

// Everything here belongs to the window thread, like the timers and windows it serves.
std::vector<RunningTimer> timers;
std::vector<WaitingPaint*> paints;
int foreign_loops = 0;
UINT_PTR backstop = 0;  // the thread timer while a foreign loop may run

}  // namespace

// Microseconds of a monotonic clock: the performance counter is read without a call to the
// system's server, so the loop may look at it after every message.
uint64_t NowMicroseconds() {
  static const uint64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<uint64_t>(value.QuadPart);
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  const auto ticks = static_cast<uint64_t>(count.QuadPart);
  return ticks / frequency * 1'000'000 + ticks % frequency * 1'000'000 / frequency;
}

namespace {

// The earliest of the timers due by then, or nullptr.
RunningTimer* EarliestDueBy(uint64_t then) {
  RunningTimer* earliest = nullptr;
  for (RunningTimer& running : timers) {
    if (running.due_us <= then && (!earliest || running.due_us < earliest->due_us))
      earliest = &running;
  }
  return earliest;
}

void FireDueTimers() {
  const uint64_t now = NowMicroseconds();
  while (RunningTimer* running = EarliestDueBy(now)) {
    // A loop that fell behind (a long handler, a busy machine) goes on from now instead of
    // firing the missed ticks in a burst.
    running->due_us += running->interval_us;
    if (running->due_us <= now) running->due_us = now + running->interval_us;
    running->timer->Fire();  // may add or remove timers: the search starts again
  }
}

void RunPaints() {
  while (!paints.empty()) {
    WaitingPaint* paint = paints.front();
    paints.erase(paints.begin());
    paint->PaintWaiting();
  }
}

void CALLBACK OnBackstop(HWND, UINT, UINT_PTR, DWORD);

// Keeps the one thread timer at the earliest deadline while a foreign loop may run.
void ArmBackstop() {
  if (foreign_loops == 0) return;
  const DWORD wait = WaitMilliseconds();
  if (wait == INFINITE) {
    if (backstop != 0) KillTimer(nullptr, backstop);
    backstop = 0;
    return;
  }
  // The same id again only moves the timer's deadline.
  backstop = SetTimer(nullptr, backstop, std::max<DWORD>(wait, USER_TIMER_MINIMUM), OnBackstop);
}

void CALLBACK OnBackstop(HWND, UINT, UINT_PTR, DWORD) {
  RunDue();
  ArmBackstop();
}

}  // namespace

void AddTimer(TTimer& timer, uint32_t interval_ms) {
  const uint64_t interval_us = uint64_t{interval_ms} * 1000;
  timers.push_back({&timer, interval_us, NowMicroseconds() + interval_us});
  ArmBackstop();
}

void RemoveTimer(TTimer& timer) {
  std::erase_if(timers, [&timer](const RunningTimer& running) { return running.timer == &timer; });
}

bool RequestPaint(WaitingPaint& paint) {
  if (foreign_loops > 0) return false;
  if (std::find(paints.begin(), paints.end(), &paint) == paints.end()) paints.push_back(&paint);
  return true;
}

void CancelPaint(WaitingPaint& paint) { std::erase(paints, &paint); }

void RunDue() {
  FireDueTimers();
  RunPaints();
}

DWORD WaitMilliseconds() {
  if (timers.empty()) return INFINITE;
  uint64_t earliest = timers.front().due_us;
  for (const RunningTimer& running : timers) earliest = std::min(earliest, running.due_us);
  const uint64_t now = NowMicroseconds();
  if (earliest <= now) return 0;
  // Rounded up: a wake before the deadline would find nothing due and wait once more.
  return static_cast<DWORD>((earliest - now + 999) / 1000);
}

ForeignLoop::ForeignLoop() {
  RunPaints();  // what waits for the toolkit's loop would wait for the whole foreign loop
  ++foreign_loops;
  ArmBackstop();
}

ForeignLoop::~ForeignLoop() {
  if (--foreign_loops > 0) return;
  if (backstop != 0) KillTimer(nullptr, backstop);
  backstop = 0;
}

}  // namespace loop_schedule

uint64_t TimerClockNow() { return loop_schedule::NowMicroseconds() / 1000; }
