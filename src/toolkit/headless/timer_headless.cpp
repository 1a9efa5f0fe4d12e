// TTimer's schedules on the manual clock: each knows when it is next due; AdvanceTimers picks the
// earliest due one, again after every tick, so that a tick may start or stop timers.
#include <algorithm>
#include <vector>

#include "toolkit/headless/manual_clock.h"
#include "toolkit/timer.h"

namespace {

class ManualSchedule;

uint64_t now = 0;
std::vector<ManualSchedule*> running;

class ManualSchedule final : public TimerSchedule {
 public:
  ManualSchedule(TTimer& timer, uint32_t interval)
      : timer_(timer), interval_(interval), due_(now + interval) {
    running.push_back(this);
  }
  ~ManualSchedule() override { std::erase(running, this); }

  uint64_t Due() const { return due_; }
  void Tick() {
    due_ += interval_;
    timer_.Fire();  // may destroy this schedule: nothing after it
  }

 private:
  TTimer& timer_;
  uint32_t interval_;
  uint64_t due_;
};

ManualSchedule* EarliestDueBy(uint64_t end) {
  ManualSchedule* earliest = nullptr;
  for (ManualSchedule* schedule : running) {
    if (schedule->Due() <= end && (!earliest || schedule->Due() < earliest->Due()))
      earliest = schedule;
  }
  return earliest;
}

}  // namespace

std::unique_ptr<TimerSchedule> TimerSchedule::Start(TTimer& timer, uint32_t interval_ms) {
  return std::make_unique<ManualSchedule>(timer, interval_ms);
}

void AdvanceTimers(uint32_t milliseconds) {
  const uint64_t end = now + milliseconds;
  while (ManualSchedule* schedule = EarliestDueBy(end)) {
    now = schedule->Due();
    schedule->Tick();
  }
  now = end;
}

uint64_t ManualClockNow() { return now; }

uint64_t TimerClockNow() { return now; }
