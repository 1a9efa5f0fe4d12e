#pragma once

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/mutex.h"

// Eight locks, four threads on each, every thread claiming items one at a time from its lock's
// counter and giving up its processor inside the lock now and then: threads pile up asleep on
// every lock at once, and each release must wake one of them. A lost wake-up leaves threads
// asleep on a free lock: the join never returns (run it under a Watchdog). Repeated, because
// the loss depends on the schedule.
inline void ClaimFromContendedLocks(int rounds) {
  constexpr int kThreadsPerLock = 4;
  constexpr uint32_t kItems = 300'000;
  constexpr uint32_t kYieldEvery = 128;
  struct Claims {
    TMutex lock;
    uint32_t next = 0;
    uint64_t claimed = 0;
  };
  for (int round = 0; round < rounds; ++round) {
    std::array<Claims, 8> locks;
    std::vector<std::thread> threads;
    for (Claims& claims : locks) {
      for (int t = 0; t < kThreadsPerLock; ++t) {
        threads.emplace_back([&claims] {
          for (;;) {
            std::lock_guard hold(claims.lock);
            if (claims.next == kItems) return;
            if (++claims.next % kYieldEvery == 0) std::this_thread::yield();
            ++claims.claimed;
          }
        });
      }
    }
    for (std::thread& thread : threads) thread.join();
    for (const Claims& claims : locks) EXPECT_EQ(claims.claimed, kItems);
  }
}
