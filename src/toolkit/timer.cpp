#include "toolkit/timer.h"

TTimer::TTimer() { Reschedule(); }

TTimer::~TTimer() { schedule_.reset(); }

void TTimer::SetInterval(uint32_t milliseconds) {
  interval_ = milliseconds;
  Reschedule();
}

void TTimer::SetEnabled(bool enabled) {
  enabled_ = enabled;
  Reschedule();
}

void TTimer::Fire() {
  if (enabled_ && OnTimer) OnTimer(this);
}

void TTimer::Reschedule() {
  schedule_.reset();
  if (enabled_ && interval_ > 0) schedule_ = TimerSchedule::Start(*this, interval_);
}
