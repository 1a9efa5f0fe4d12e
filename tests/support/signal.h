#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// A one-shot event between test threads: one sets it, another awaits it with a time limit, so a
// test whose code never sets it fails instead of hanging.
class Signal {
 public:
  void Set() {
    {
      std::lock_guard lock(mutex_);
      set_ = true;
    }
    changed_.notify_all();
  }

  // True once set; false when the limit passed first.
  bool Await(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool set_ = false;
};
