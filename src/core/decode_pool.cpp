#include "core/decode_pool.h"

#include <system_error>
#include <utility>

DecodePool::DecodePool(size_t threads) {
  threads_.reserve(threads);
  try {
    while (threads_.size() < threads) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones made share the jobs.
  }
}

DecodePool::~DecodePool() {
  {
    const std::lock_guard hold(lock_);
    ending_ = true;
  }
  waiting_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void DecodePool::Post(Job job) {
  if (threads_.empty()) {
    job(callerTools_);
    return;
  }
  {
    const std::lock_guard hold(lock_);
    jobs_.push_back(std::move(job));
  }
  waiting_.notify_one();
}

void DecodePool::Work() {
  DecodeTools tools;
  for (;;) {
    Job job;
    {
      std::unique_lock hold(lock_);
      waiting_.wait(hold, [this] { return ending_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(tools);
  }
}
