#pragma once

#include <atomic>
#include <cstdint>

// A bar position that a worker updates far more often than the window thread can show it. The
// worker records every new position; only when no call for it is waiting does it hand one to the
// window thread, and that call shows the newest position recorded when it runs. A position
// recorded while a call waits replaces the one that call will show, so the window sees the same
// final value with one call instead of one per update.
class LatestPosition {
 public:
  // Records the position. True when no call is waiting: the caller then hands the window thread
  // a call that ends in TakeForDisplay.
  bool Record(int64_t position) {
    latest_.store(position);
    return !call_waiting_.exchange(true);
  }

  // Window thread, from the handed-over call: the position to show. A Record after this point
  // asks for a new call, so no position is left unshown.
  int64_t TakeForDisplay() {
    call_waiting_.store(false);
    return latest_.load();
  }

 private:
  std::atomic<int64_t> latest_{0};
  std::atomic<bool> call_waiting_{false};
};
