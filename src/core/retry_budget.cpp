/*
 * Decides how long failed transfers pause and when a run has spent too much time in outages.
 * Outages of parallel requests that overlap are counted once, from the first failure to the last
 * recovery. A separate count of waiting requests feeds the countdown. One mutex guards all this
 * changing state.
 */
#include "core/retry_budget.h"

#include <algorithm>
#include <iterator>
#include <thread>

std::chrono::milliseconds RetryPause(size_t attempt, std::chrono::milliseconds first_pause) {
  static constexpr int kSteps[] = {1, 2, 4, 8, 15, 30};
  // Attempts past the table use its last step: with a first pause of 1 s, attempt 3 waits 8 s and
  // attempt 9 waits 30 s.
  return first_pause * kSteps[std::min(attempt, std::size(kSteps) - 1)];
}

RetryBudget::RetryBudget(std::chrono::milliseconds first_pause,
                         std::chrono::milliseconds outage_limit)
    : firstPause_(first_pause), outageLimit_(outage_limit) {}

std::optional<std::chrono::milliseconds> RetryBudget::Pause(size_t attempt, Clock::time_point now) {
  const std::lock_guard hold(lock_);
  // Only attempt 0 enters the request into the outage count, so each such call needs one matching
  // Recovered, even when no pause is granted.
  if (attempt == 0) {
    if (inOutage_++ == 0) since_ = now;
  }
  const Clock::duration so_far = used_ + (now - since_);
  if (so_far >= outageLimit_) return std::nullopt;
  return RetryPause(attempt, firstPause_);
}

void RetryBudget::Recovered(Clock::time_point now) {
  const std::lock_guard hold(lock_);
  if (inOutage_ == 0) return;
  // If A fails at 0 s and B at 5 s, and they recover at 8 s and 12 s, this adds 12 s once.
  if (--inOutage_ == 0) used_ += now - since_;
}

void RetryBudget::Waiting(Clock::time_point until) {
  const std::lock_guard hold(lock_);
  until_ = waiting_++ == 0 ? until : std::max(until_, until);
}

void RetryBudget::DoneWaiting() {
  const std::lock_guard hold(lock_);
  if (waiting_ > 0) --waiting_;
}

std::optional<RetryBudget::Clock::time_point> RetryBudget::WaitingUntil() const {
  const std::lock_guard hold(lock_);
  if (waiting_ == 0) return std::nullopt;
  return until_;
}

std::chrono::milliseconds RetryBudget::OutageSoFar(Clock::time_point now) const {
  const std::lock_guard hold(lock_);
  const Clock::duration so_far = used_ + (inOutage_ > 0 ? now - since_ : Clock::duration{});
  return std::chrono::duration_cast<std::chrono::milliseconds>(so_far);
}

bool RetryBudget::WaitOut(Clock::time_point until, const std::function<bool()>& stopped,
                          const std::function<void()>& tick) {
  Waiting(until);
  for (;;) {
    if (stopped()) break;
    const Clock::duration left = until - Clock::now();
    if (left <= Clock::duration::zero()) break;
    tick();
    // Short sleeps let a stop be noticed within about a tenth of a second.
    std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(100)));
  }
  DoneWaiting();
  return !stopped();
}

int64_t CountdownSeconds(RetryBudget::Clock::time_point until, RetryBudget::Clock::time_point now) {
  return std::max<int64_t>(1, std::chrono::ceil<std::chrono::seconds>(until - now).count());
}
