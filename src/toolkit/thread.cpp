#include "toolkit/thread.h"

#include <exception>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/exception.h"
#include "toolkit/uncaught_error.h"

namespace {

// Where a thread blocked in Synchronize waits for the window thread's verdict.
class SynchronizedResult {
 public:
  void Complete(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      error_ = std::move(error);
      done_ = true;
    }
    completed_.notify_all();
  }

  // Blocks until Complete, then rethrows what the call threw.
  void Await() {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable completed_;
  bool done_ = false;
  std::exception_ptr error_;
};

// The synchronized call as it travels through the window thread's queue. It completes the
// result when it is destroyed, run or not, so the waiting thread is released even when the
// queue is destroyed with the call still in it.
class SynchronizedCall {
 public:
  SynchronizedCall(std::shared_ptr<SynchronizedResult> result, std::function<void()> call)
      : result_(std::move(result)), call_(std::move(call)) {}
  SynchronizedCall(const SynchronizedCall&) = delete;
  SynchronizedCall& operator=(const SynchronizedCall&) = delete;

  ~SynchronizedCall() {
    if (!ran_) {
      error_ = std::make_exception_ptr(
          Exception(u"The application ended before a synchronized call could run."));
    }
    result_->Complete(error_);
  }

  void Run() {
    ran_ = true;
    try {
      call_();
    } catch (...) {
      error_ = std::current_exception();
    }
  }

 private:
  std::shared_ptr<SynchronizedResult> result_;
  std::function<void()> call_;
  bool ran_ = false;
  std::exception_ptr error_;
};

bool OnWindowThread() {
  const TApplication* application = ApplicationOrNull();
  return application && application->IsWindowThread();
}

}  // namespace

TThread::TThread(bool createSuspended) : start_when_constructed_(!createSuspended) {}

TThread::~TThread() { Shutdown(); }

void TThread::Start() {
  std::lock_guard lock(state_mutex_);
  if (started_.load()) throw std::logic_error("TThread::Start: the thread was started already");
  StartLocked();
}

void TThread::StartLocked() {
  thread_ = std::thread([this] { Body(); });
  worker_id_ = thread_.get_id();
  started_.store(true);
}

void TThread::WaitFor() {
  {
    std::lock_guard lock(state_mutex_);
    if (!started_.load()) throw std::logic_error("TThread::WaitFor: the thread was never started");
    if (std::this_thread::get_id() == worker_id_) {
      throw std::logic_error("TThread::WaitFor: a thread cannot wait for itself");
    }
  }
  if (OnWindowThread()) {
    Application().RunCallsUntil([this] { return finished_.load(); });
  } else {
    std::unique_lock lock(state_mutex_);
    finished_changed_.wait(lock, [this] { return finished_.load(); });
  }
  std::lock_guard lock(state_mutex_);
  if (thread_.joinable()) thread_.join();
}

void TThread::Shutdown() {
  Terminate();
  {
    std::lock_guard lock(queue_guard_->mutex);  // waits for a queued call that is running
    queue_guard_->alive = false;
  }
  {
    std::lock_guard lock(state_mutex_);
    if (!started_.load()) StartLocked();
  }
  WaitFor();
}

void TThread::Synchronize(std::function<void()> call) { RunOnWindowThread(std::move(call)); }

void RunOnWindowThread(std::function<void()> call) {
  TApplication& application = Application();
  if (application.IsWindowThread()) {
    call();
    return;
  }
  auto result = std::make_shared<SynchronizedResult>();
  auto travelling = std::make_shared<SynchronizedCall>(result, std::move(call));
  application.Post([travelling = std::move(travelling)] { travelling->Run(); });
  result->Await();
}

void TThread::Queue(std::function<void()> call) {
  TApplication& application = Application();
  auto run_unless_shut_down = [guard = queue_guard_, call = std::move(call)] {
    std::lock_guard lock(guard->mutex);
    if (guard->alive) call();
  };
  if (application.IsWindowThread()) {
    run_unless_shut_down();
  } else {
    application.Post(std::move(run_unless_shut_down));
  }
}

void TThread::Body() {
  const auto record = [this](std::exception_ptr error) {
    if (const std::optional<int> code = HandleUncaughtError(std::move(error))) exit_code_ = code;
  };
  try {
    if (!Terminated()) Execute();
  } catch (...) {
    record(std::current_exception());
  }
  if (OnTerminate) {
    try {
      Synchronize(OnTerminate);
    } catch (...) {
      record(std::current_exception());
    }
  }
  MarkFinished();
}

void TThread::MarkFinished() {
  {
    std::lock_guard lock(state_mutex_);
    finished_.store(true);
  }
  finished_changed_.notify_all();
  // A window thread waiting in WaitFor checks finished_ again when woken.
  if (TApplication* application = ApplicationOrNull()) application->Wake();
}
