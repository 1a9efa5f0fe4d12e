#include "toolkit/mutex.h"

#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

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

}  // namespace
