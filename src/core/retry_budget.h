#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// Transient failures of a run's transfers (a dropped line, a server restarting) are tried again
// after a growing pause, while the run's outages, all told, stay within a limit: a line dead for
// longer ends the run as before, and the next start goes on from what arrived.
class RetryBudget {
 public:
  using Clock = std::chrono::steady_clock;

  // first_pause: the pause before the first retry (the later ones grow from it); outage_limit:
  // how long, in all, the run's requests may be in an outage.
  RetryBudget(std::chrono::milliseconds first_pause, std::chrono::milliseconds outage_limit);
  RetryBudget(const RetryBudget&) = delete;
  RetryBudget& operator=(const RetryBudget&) = delete;

  // A request's transfer failed transiently at `now`, its `attempt`-th in a row (0 the first):
  // the pause before it tries again, or none once the outages have lasted the limit. The
  // request is in an outage from now until Recovered.
  std::optional<std::chrono::milliseconds> Pause(size_t attempt, Clock::time_point now);
  // The request in an outage received bytes again, or ended.
  void Recovered(Clock::time_point now);

  // The time a request waits for, for the countdown the status line shows: the latest of those
  // waiting; none while no request waits.
  void Waiting(Clock::time_point until);
  void DoneWaiting();
  std::optional<Clock::time_point> WaitingUntil() const;

  // Waits until `until`, registered as waiting meanwhile and calling `tick` about every tenth of
  // a second; false when `stopped` says so first.
  bool WaitOut(Clock::time_point until, const std::function<bool()>& stopped,
               const std::function<void()>& tick);

  // The outage time counted so far.
  std::chrono::milliseconds OutageSoFar(Clock::time_point now) const;

 private:
  const std::chrono::milliseconds firstPause_;
  const std::chrono::milliseconds outageLimit_;
  mutable std::mutex lock_;
  size_t inOutage_ = 0;  // requests between a transient failure and their next bytes
  Clock::time_point since_{};
  Clock::duration used_{};
  size_t waiting_ = 0;
  Clock::time_point until_{};
};

// The whole seconds the countdown shows at `now` for a wait until `until`: at least 1.
int64_t CountdownSeconds(RetryBudget::Clock::time_point until, RetryBudget::Clock::time_point now);

// The pause before the attempt-th retry in a row: 1, 2, 4, 8, 15, 30 times first_pause / 1 s,
// then 30 times it each.
std::chrono::milliseconds RetryPause(size_t attempt, std::chrono::milliseconds first_pause);
