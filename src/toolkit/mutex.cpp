#include "toolkit/mutex.h"

#include <algorithm>

#include "os/address_wait.h"

namespace {

// Rounds of waiting for the holder to let go before sleeping, and the longest pause between
// two looks. A claim of a work item holds the lock for well under a microsecond, so it is
// nearly always free again within the first rounds; about 30 microseconds in all (at some 70
// cycles a pause) means the holder was preempted, and sleeping costs less than spinning on.
constexpr unsigned kSpinRounds = 32;
constexpr unsigned kMostPauses = 32;

// A hint to the processor that this thread is waiting in a loop: on x86 it frees the core's
// resources for a moment and keeps the loop from flooding the memory system.
void PauseOnce() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace

void TMutex::AcquireContended() {
  // Looks only now and then, and longer apart the longer the wait: each look pulls the lock's
  // cache line away from the holder, which needs it back to let go.
  unsigned pauses = 1;
  for (unsigned round = 0; round < kSpinRounds; ++round) {
    for (unsigned i = 0; i < pauses; ++i) PauseOnce();
    pauses = std::min(pauses * 2, kMostPauses);
    uint32_t seen = state_.load(std::memory_order_relaxed);
    if (seen == kFree && state_.compare_exchange_weak(seen, kHeld, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
      return;
    }
  }
  // Marked as having a sleeper, so that the holder wakes one when it lets go. A thread that
  // takes the lock this way keeps the mark: it cannot tell whether others still sleep. The
  // sleep is the system's own wait on the lock word, which compares and sleeps in one step: a
  // release between the mark and the sleep makes the sleep return at once.
  while (state_.exchange(kHeldWithSleepers, std::memory_order_acquire) != kFree) {
    os::WaitWhileEqual(state_, kHeldWithSleepers);
  }
}

void TMutex::WakeOne() { os::WakeOneWaiter(state_); }
