#pragma once

#include <cstdint>

// Progress on the window's taskbar button (the system's taskbar list object on Windows 7 and
// later). The window owns one when the system offers it; the update worker drives it.
class TaskbarProgress {
 public:
  enum class State { NoProgress, Normal };

  virtual ~TaskbarProgress() = default;
  virtual void SetProgressValue(int64_t completed, int64_t total) = 0;
  virtual void SetProgressState(State state) = 0;
};
