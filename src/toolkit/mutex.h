#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

// A mutual-exclusion lock for data shared between threads. Recursive, as the platform's own
// mutexes are: the thread that holds it may acquire it again, and releases it as often. It is
// BasicLockable (lock/unlock), so std::lock_guard and std::unique_lock work with it.
//
// Taking a free lock, and waiting a moment for a held one, stay in user space: threads that
// claim work items one by one hold it for a few instructions, and a sleep and a wake-up in the
// kernel per claim would cost far more than the work they protect. A thread that finds it held
// spins briefly, backing off, and only then sleeps, so a holder that was preempted does not
// leave the others burning processor time.
class TMutex {
 public:
  void Acquire() {
    if (!TakeFree()) {
      if (HeldHere()) {
        ++depth_;
        return;
      }
      AcquireContended();
    }
    Own();
  }

  void Release() {
    if (--depth_ != 0) return;
    owner_.store(std::thread::id(), std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithSleepers) WakeOne();
  }

  bool TryAcquire() {
    if (!TakeFree()) {
      if (!HeldHere()) return false;
      ++depth_;
      return true;
    }
    Own();
    return true;
  }

  void lock() { Acquire(); }
  void unlock() { Release(); }
  bool try_lock() { return TryAcquire(); }

 private:
  static constexpr uint32_t kFree = 0;
  static constexpr uint32_t kHeld = 1;
  static constexpr uint32_t kHeldWithSleepers = 2;  // a thread may sleep on it: wake one

  // The lock taken when it is free. Tried before anything else is read: reading the lock's
  // cache line first and then writing it would move the line between processors twice.
  bool TakeFree() {
    uint32_t expected = kFree;
    return state_.compare_exchange_strong(expected, kHeld, std::memory_order_acquire,
                                          std::memory_order_relaxed);
  }

  // Only the holder writes its own id into owner_, and clears it before it lets go: a thread
  // that reads its own id there holds the lock, whatever stale value others may read.
  bool HeldHere() const {
    return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
  }

  void Own() {
    owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    depth_ = 1;
  }

  void AcquireContended();
  void WakeOne();

  static_assert(std::atomic<std::thread::id>::is_always_lock_free);

  std::atomic<uint32_t> state_{kFree};
  std::atomic<std::thread::id> owner_{};
  uint32_t depth_ = 0;  // acquisitions not yet released; only the holder touches it
};
