#include "controls/animation_schedule.h"

#include <algorithm>

// Never destroyed: controls may leave it while the process ends, in any order.
AnimationSchedule& AnimationSchedule::Instance() {
  static auto* schedule = new AnimationSchedule;
  return *schedule;
}

void AnimationSchedule::Add(const void* key, uint32_t interval_ms, std::function<void()> tick) {
  std::erase_if(entries_, [key](const Entry& entry) { return entry.key == key; });
  const uint64_t interval = std::max<uint32_t>(interval_ms, 1);
  entries_.push_back({key, interval, TimerClockNow() + interval, std::move(tick)});
  Arm();
}

void AnimationSchedule::Remove(const void* key) {
  std::erase_if(entries_, [key](const Entry& entry) { return entry.key == key; });
  Arm();
}

bool AnimationSchedule::Contains(const void* key) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [key](const Entry& entry) { return entry.key == key; });
}

AnimationSchedule::Entry* AnimationSchedule::EarliestDueBy(uint64_t then) {
  Entry* earliest = nullptr;
  for (Entry& entry : entries_) {
    if (entry.due <= then && (!earliest || entry.due < earliest->due)) earliest = &entry;
  }
  return earliest;
}

// Every entry due now ticks once, earliest first. A tick may add or remove entries, its own
// too, so the search starts again after each one and nothing of the entry is used after it.
void AnimationSchedule::OnTimer() {
  const uint64_t now = TimerClockNow();
  while (Entry* entry = EarliestDueBy(now)) {
    // An animation that fell behind goes on from now instead of catching up in a burst.
    entry->due += entry->interval;
    if (entry->due <= now) entry->due = now + entry->interval;
    const std::function<void()> tick = entry->tick;
    tick();
  }
  Arm();
}

// The timer is disabled, never destroyed, when nothing animates: the last entry may leave from
// a tick that runs inside the timer's own event.
void AnimationSchedule::Arm() {
  if (entries_.empty()) {
    if (timer_) timer_->SetEnabled(false);
    return;
  }
  uint64_t earliest = entries_.front().due;
  for (const Entry& entry : entries_) earliest = std::min(earliest, entry.due);
  const uint64_t now = TimerClockNow();
  const auto wait = static_cast<uint32_t>(earliest > now ? earliest - now : 1);
  if (!timer_) {
    timer_ = std::make_unique<TTimer>();
    timer_->SetEnabled(false);
    timer_->OnTimer = [this](TObject*) { OnTimer(); };
  }
  timer_->SetInterval(wait);  // starts the wait anew when enabled
  if (!timer_->Enabled()) timer_->SetEnabled(true);
}
