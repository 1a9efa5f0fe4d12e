#pragma once

#include <cstdint>
#include <memory>

#include "toolkit/object.h"

class TimerSchedule;

// Raises OnTimer every Interval milliseconds while enabled, on the window thread, the thread
// that made the timer. A timer with interval 0 does not run. Changing the interval or enabling
// again starts the wait anew.
class TTimer : public TObject {
 public:
  TTimer();
  ~TTimer() override;

  uint32_t Interval() const { return interval_; }
  void SetInterval(uint32_t milliseconds);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // Called by the backend at every tick.
  void Fire();

  TNotifyEvent OnTimer;

 private:
  void Reschedule();

  uint32_t interval_ = 1000;
  bool enabled_ = true;
  std::unique_ptr<TimerSchedule> schedule_;
};

// Milliseconds of the clock the timers run on, from an arbitrary start; window thread. Each
// backend defines it.
uint64_t TimerClockNow();

// The backend's side: one object per running timer, which calls Fire every interval until it is
// destroyed. Each backend defines Start.
class TimerSchedule {
 public:
  static std::unique_ptr<TimerSchedule> Start(TTimer& timer, uint32_t interval_ms);
  virtual ~TimerSchedule() = default;
};
