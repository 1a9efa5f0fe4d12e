// TTimer's schedules on the window thread's loop schedule: one list of deadlines that the
// toolkit's message loop serves between messages and waits for, with no thread timer (and no
// WM_TIMER message) of its own for each timer.
#include "toolkit/timer.h"
#include "toolkit/win32/loop_schedule_win.h"

namespace {

class LoopTimer final : public TimerSchedule {
 public:
  LoopTimer(TTimer& timer, uint32_t interval) : timer_(timer) {
    loop_schedule::AddTimer(timer, interval);
  }
  ~LoopTimer() override { loop_schedule::RemoveTimer(timer_); }

 private:
  TTimer& timer_;
};

}  // namespace

std::unique_ptr<TimerSchedule> TimerSchedule::Start(TTimer& timer, uint32_t interval_ms) {
  return std::make_unique<LoopTimer>(timer, interval_ms);
}
