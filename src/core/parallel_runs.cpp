#include "core/parallel_runs.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "os/process.h"

namespace {

// Threads that sleep until a caller hands them work, for the life of the process. They are
// never stopped: at the process's end the system ends them with it, asleep.
class KeptThreads {
 public:
  explicit KeptThreads(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      try {
        std::thread(&KeptThreads::Serve, this).detach();
        ++threads_;
      } catch (const std::system_error&) {
        break;  // the threads there are serve
      }
    }
  }

  size_t Count() const { return threads_; }

  bool TryRun(size_t helpers, void (*work)(void*), void* context) {
    std::unique_lock<std::mutex> caller(caller_, std::try_to_lock);
    if (!caller) return false;
    Offer(std::min(helpers, threads_), work, context);
    work(context);
    Withdraw();
    return true;
  }

 private:
  void Offer(size_t helpers, void (*work)(void*), void* context) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      work_ = work;
      context_ = context;
      open_ = helpers;
      running_ = 0;
      ++offer_;
    }
    wake_.notify_all();
  }

  // Takes back the places no thread took, then waits for those that did.
  void Withdraw() {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = 0;
    done_.wait(lock, [&] { return running_ == 0; });
  }

  void Serve() {
    uint64_t last_offer = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return offer_ != last_offer && open_ > 0; });
      last_offer = offer_;
      --open_;
      ++running_;
      void (*const work)(void*) = work_;
      void* const context = context_;
      lock.unlock();
      work(context);
      lock.lock();
      if (--running_ == 0 && open_ == 0) done_.notify_one();
    }
  }

  size_t threads_ = 0;
  std::mutex caller_;  // held by the caller the threads serve
  std::mutex mutex_;   // guards what follows
  std::condition_variable wake_, done_;
  uint64_t offer_ = 0;  // counts the callers served
  size_t open_ = 0;     // places in the current offer that no thread has taken yet
  size_t running_ = 0;  // threads inside the current offer's work
  void (*work_)(void*) = nullptr;
  void* context_ = nullptr;
};

// The process's kept threads, made on first use with as many threads as that use asks for. A
// process made by fork() has none of its parent's threads, so it makes its own (the parent's
// object is left as it is: its locks may be held by threads that do not exist here).
KeptThreads& ProcessThreads(size_t count) {
  static std::mutex mutex;
  static KeptThreads* threads = nullptr;
  static uint32_t owner = 0;
  const std::lock_guard<std::mutex> lock(mutex);
  const uint32_t process = os::CurrentProcessId();
  if (!threads || owner != process) {
    threads = new KeptThreads(count);
    owner = process;
  }
  return *threads;
}

}  // namespace

bool RunOnKeptThreads(size_t helpers, void (*work)(void*), void* context) {
  KeptThreads& threads = ProcessThreads(helpers);
  if (threads.Count() == 0) return false;
  return threads.TryRun(helpers, work, context);
}
