// Without a window system the loop is a queue of calls guarded by a mutex; the window thread
// sleeps on a condition variable until a call arrives or a waiter's condition may have changed.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "toolkit/message_loop.h"

namespace {

class HeadlessMessageLoop final : public MessageLoop {
 public:
  void Post(std::function<void()> call) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }

  void Wake() override {
    // Taking the mutex orders this after the waker's own update: a loop that checked its
    // condition under the mutex and found it false is already waiting, so it sees the notify.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
  }

  bool RunUntil(const std::function<bool()>& done) override {
    std::unique_lock lock(mutex_);
    while (!done()) {
      if (!RunOne(lock)) changed_.wait(lock);
    }
    return true;
  }

  void RunCallsUntil(const std::function<bool()>& done) override {
    std::unique_lock lock(mutex_);
    while (true) {
      if (RunOne(lock)) continue;
      if (done()) return;
      changed_.wait(lock);
    }
  }

  bool RunPending() override {
    std::unique_lock lock(mutex_);
    while (RunOne(lock)) {
    }
    return true;
  }

 private:
  // Runs the oldest queued call, if any, with the mutex released so that the call may post.
  bool RunOne(std::unique_lock<std::mutex>& lock) {
    if (calls_.empty()) return false;
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    lock.unlock();
    call();
    call = nullptr;  // destroyed before the lock is taken again: its captures may post or wake
    lock.lock();
    return true;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
};

}  // namespace

std::unique_ptr<MessageLoop> MessageLoop::Create() {
  return std::make_unique<HeadlessMessageLoop>();
}
