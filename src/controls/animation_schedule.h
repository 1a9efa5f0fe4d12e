#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "toolkit/timer.h"

// One deadline for every animation of the window thread: each animated control keeps its own
// interval here, and a single timer waits for the earliest frame that falls due, however many
// controls animate. Nothing waits while nothing animates. Window thread only.
class AnimationSchedule {
 public:
  static AnimationSchedule& Instance();

  // tick runs every interval_ms (from now) until Remove(key); key names the entry. An entry of
  // the same key is replaced, its wait started anew. Interval 0 is taken as 1.
  void Add(const void* key, uint32_t interval_ms, std::function<void()> tick);
  void Remove(const void* key);
  bool Contains(const void* key) const;

 private:
  struct Entry {
    const void* key;
    uint64_t interval;
    uint64_t due;
    std::function<void()> tick;
  };

  void OnTimer();
  Entry* EarliestDueBy(uint64_t then);
  // Sets the timer to the earliest entry's deadline; without entries there is no timer.
  void Arm();

  AnimationSchedule() = default;

  std::vector<Entry> entries_;
  std::unique_ptr<TTimer> timer_;
};
