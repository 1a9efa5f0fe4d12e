// TTimer on the toolkit's real Win32 loop under the system: a timer ticks at its interval from
// a deadline the loop waits for, the loop sleeping in between; a call handed over from a tick
// runs before any later deadline; timers go on while a message box runs its own modal loop.
#include <windows.h>

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "support/signal.h"
#include "support/watchdog.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/timer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// User and kernel time of the whole process so far.
std::chrono::duration<double> ProcessCpuTime() {
  FILETIME creation, exit, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user);
  const auto hundreds_of_ns = [](const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  return std::chrono::duration<double>(
      static_cast<double>(hundreds_of_ns(kernel) + hundreds_of_ns(user)) / 1e7);
}

class TimerLoop : public testing::Test {
 protected:
  Watchdog watchdog_;
  TApplication application_;
};

TEST_F(TimerLoop, ATimerTicksAtItsIntervalAndTheLoopSleepsBetweenTicks) {
  constexpr int kTicks = 20;
  TTimer timer;
  timer.SetInterval(30);
  int ticks = 0;
  timer.OnTimer = [&](TObject*) {
    if (++ticks == kTicks) application_.Terminate();
  };
  const auto began = Clock::now();
  const auto cpu_before = ProcessCpuTime();
  application_.Run();
  const std::chrono::duration<double> elapsed = Clock::now() - began;
  const auto cpu = ProcessCpuTime() - cpu_before;

  EXPECT_EQ(ticks, kTicks);
  EXPECT_GE(elapsed, kTicks * 30ms - 5ms) << "no tick comes before its deadline";
  EXPECT_LT(elapsed, 5s);
  EXPECT_LT(cpu, elapsed / 10) << "the loop waits for the deadline instead of looking again and "
                                  "again; "
                               << cpu.count() << " s of CPU in " << elapsed.count() << " s";
}

// The loop waits again without looking at the queue after a wait that ended at its deadline:
// a message queued by the tick that just ran must still end the next wait at once. The timer
// stops, so nothing but that message can end it.
TEST_F(TimerLoop, ACallHandedOverFromATickRunsAtOnce) {
  TTimer timer;
  timer.SetInterval(50);
  Clock::time_point ticked;
  Clock::time_point ran;
  timer.OnTimer = [&](TObject*) {
    timer.SetEnabled(false);
    ticked = Clock::now();
    application_.Post([&] {
      ran = Clock::now();
      application_.Terminate();
    });
  };
  application_.Run();
  EXPECT_LT(ran - ticked, 500ms);
}

TEST_F(TimerLoop, TimersGoOnWhileAMessageBoxRunsItsModalLoop) {
  constexpr int kTicksInTheBox = 5;
  const wchar_t* caption = L"Timer test box";
  TTimer timer;
  timer.SetInterval(30);
  int ticks_in_the_box = 0;
  bool in_the_box = false;
  Signal closed;
  timer.OnTimer = [&](TObject*) {
    if (!in_the_box || ++ticks_in_the_box != kTicksInTheBox) return;
    if (HWND box = FindWindowW(nullptr, caption)) {
      PostMessageW(box, WM_COMMAND, IDOK, 0);
      closed.Set();
    }
  };
  // Should the timer stop inside the box, the box is closed from outside and the test fails.
  std::thread rescuer([&] {
    if (closed.Await(15s)) return;
    if (HWND box = FindWindowW(nullptr, caption)) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  });
  in_the_box = true;
  const MessageResult answer = CurrentDialogs().ShowMessage(
      {u"Closed by a timer.", u"Timer test box", MessageIcon::None, MessageButtons::OkCancel});
  in_the_box = false;
  closed.Set();
  rescuer.join();

  EXPECT_GE(ticks_in_the_box, kTicksInTheBox);
  EXPECT_EQ(answer, MessageResult::Ok);
}

}  // namespace
