#include "toolkit/mutex.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

#include "support/lock_stress.h"
#include "support/watchdog.h"

namespace {

TEST(Mutex, SerialisesThreadsThatShareData) {
  constexpr int kThreads = 4;
  constexpr int kIncrements = 20000;
  TMutex mutex;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < kIncrements; ++n) {
        std::lock_guard lock(mutex);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kIncrements);
}

TEST(Mutex, TheHolderMayAcquireAgainAndOthersWaitForTheLastRelease) {
  TMutex mutex;
  const auto free_elsewhere = [&] {
    bool acquired = false;
    std::thread other([&] {
      acquired = mutex.TryAcquire();
      if (acquired) mutex.Release();
    });
    other.join();
    return acquired;
  };
  mutex.Acquire();
  mutex.Acquire();
  mutex.Release();
  EXPECT_FALSE(free_elsewhere());  // still held once
  mutex.Release();
  EXPECT_TRUE(free_elsewhere());
}

// Holders that keep the lock for a while make the others give up spinning and sleep; each
// holder nests its acquisitions. A waiter let in while the holder's outer acquisition is still
// held, or a sleeper never woken, shows up here (and as a data race under ThreadSanitizer).
TEST(Mutex, NestedHoldsStayExclusiveWhileOthersSleepAndEveryWaiterGetsIn) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  TMutex mutex;
  long counter = 0;
  bool inside = false;
  std::atomic<int> overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRounds; ++n) {
        std::lock_guard outer(mutex);
        if (inside) ++overlaps;
        inside = true;
        {
          std::unique_lock inner(mutex, std::try_to_lock);
          if (!inner.owns_lock()) ++overlaps;  // the holder must get its own lock again
          ++counter;
        }
        if (n % 50 == t) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        inside = false;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

// Several locks contended at once by more threads than there are processors (see
// support/lock_stress.h). Before the lock slept through the system's own wait, this hung under
// Wine in about six rounds of ten.
TEST(Mutex, ManyLocksContendedAtOnceWakeEverySleeper) {
  Watchdog watchdog(std::chrono::seconds(60));
  ClaimFromContendedLocks(20);
}

}  // namespace
