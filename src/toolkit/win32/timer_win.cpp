// TTimer's schedules as thread timers (SetTimer without a window): WM_TIMER arrives through the
// window thread's message loop, modal loops included, and DispatchMessage calls TimerProc, which
// finds the timer by its id.
#include <windows.h>

#include <map>

#include "toolkit/timer.h"

namespace {

std::map<UINT_PTR, TTimer*>& Running() {
  static std::map<UINT_PTR, TTimer*> running;  // window thread only, like every timer
  return running;
}

void CALLBACK OnWmTimer(HWND, UINT, UINT_PTR id, DWORD) {
  const auto found = Running().find(id);
  if (found != Running().end()) found->second->Fire();
}

class ThreadTimer final : public TimerSchedule {
 public:
  ThreadTimer(TTimer& timer, uint32_t interval) : id_(SetTimer(nullptr, 0, interval, OnWmTimer)) {
    if (id_ != 0) Running()[id_] = &timer;
  }
  ~ThreadTimer() override {
    if (id_ == 0) return;
    KillTimer(nullptr, id_);
    Running().erase(id_);
  }

 private:
  UINT_PTR id_;
};

}  // namespace

std::unique_ptr<TimerSchedule> TimerSchedule::Start(TTimer& timer, uint32_t interval_ms) {
  return std::make_unique<ThreadTimer>(timer, interval_ms);
}
