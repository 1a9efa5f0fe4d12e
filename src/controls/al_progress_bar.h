#pragma once

#include <cstdint>

#include "toolkit/control.h"

// The skinned progress bar: 64-bit positions, since the update engine feeds it byte counts.
class TALProgressBar : public TControl {
 public:
  int64_t Position() const { return position_; }
  void SetPosition(int64_t position) { position_ = position; }

  int64_t Min() const { return min_; }
  void SetMin(int64_t min) { min_ = min; }

  int64_t Max() const { return max_; }
  void SetMax(int64_t max) { max_ = max; }

 private:
  int64_t position_ = 0;
  int64_t min_ = 0;
  int64_t max_ = 100;
};
