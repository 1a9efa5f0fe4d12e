#pragma once

#include <mutex>

// A mutual-exclusion lock for data shared between threads. Recursive, as the platform's own
// mutexes are: the thread that holds it may acquire it again, and releases it as often. It is
// BasicLockable (lock/unlock), so std::lock_guard and std::unique_lock work with it.
class TMutex {
 public:
  void Acquire() { mutex_.lock(); }
  void Release() { mutex_.unlock(); }
  bool TryAcquire() { return mutex_.try_lock(); }

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryAcquire(); }

 private:
  std::recursive_mutex mutex_;
};
