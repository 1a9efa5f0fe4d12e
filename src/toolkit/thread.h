#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

// A worker thread: derive from it and override Execute, which runs once on the new thread and
// should return soon after Terminated() becomes true.
//
// Lifetime. Every thread is made by MakeThread, which returns an owning handle. Destroying it
// calls Shutdown before any member of the derived classes goes: it sets Terminated, starts a
// never-started thread so that it can end, waits for Execute to return, and discards calls it
// queued that have not run. A class derived from TThread stays abstract until MakeThread wraps it,
// so no thread can be made without that destructor. A TThread is never destroyed by its own
// thread.
//
// Handing work to the window thread (see TApplication). Synchronize waits for the call; Queue
// does not. A window thread that waits in WaitFor (or in the destructor) keeps running both
// kinds of call meanwhile, so a worker that synchronizes while the window thread waits for it
// does not deadlock.
// Runs call on the window thread and returns when it has, as TThread::Synchronize does, for code
// that is not a TThread of its own (a view that a worker calls).
void RunOnWindowThread(std::function<void()> call);

class TThread {
 public:
  // A thread created suspended waits for Start. One that is not starts as soon as it is fully
  // constructed, which only MakeThread knows. (Starting from this constructor would run Execute
  // on an object whose derived part is not yet built.)
  explicit TThread(bool createSuspended);
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Starts the thread. Throws std::logic_error when it was started already. When Terminate was
  // called before the thread began, Execute is skipped (OnTerminate still runs).
  void Start();
  // Asks Execute to return; it sees Terminated() become true. Any thread.
  void Terminate() { terminated_.store(true); }
  bool Terminated() const { return terminated_.load(); }
  // Blocks until the thread has ended: Execute returned and OnTerminate ran. On the window
  // thread, runs handed-over calls meanwhile, and returns only once none is pending, so that
  // every call the thread queued has run by then. Throws std::logic_error for a thread never
  // started (it would wait forever) and when called by the thread itself. On another thread, a
  // set OnTerminate (or a Synchronize in Execute) needs the window thread to run its loop.
  void WaitFor();
  // Terminate, Start when never started, WaitFor, and discard pending queued calls. Idempotent.
  void Shutdown();

  bool Started() const { return started_.load(); }
  // True once Execute returned and OnTerminate ran.
  bool Finished() const { return finished_.load(); }
  // The code of a ProcessExit that escaped Execute or OnTerminate: the code under test asked to
  // end the process (tests only; the real ExitProcess does not return). Read it after WaitFor.
  std::optional<int> ExitCode() const { return exit_code_; }

  // Runs on the window thread after Execute returned, as a synchronized call; the thread ends
  // when it returns. Also runs when the thread is ended by Shutdown. Set it before Start.
  std::function<void()> OnTerminate;

  // Runs call on the window thread and returns when it has; an exception escaping it is rethrown
  // here. On the window thread itself the call runs at once. Throws std::logic_error when there
  // is no TApplication, and Exception when the application went away before running the call.
  void Synchronize(std::function<void()> call);
  // Hands call to the window thread and returns at once. The call runs later from the window
  // thread's loop, unless this object was shut down first: then it never runs. On the window
  // thread itself the call runs at once, as Synchronize does (there is no one to wait for).
  // An exception escaping a queued call goes to the window thread's handler (TApplication::Post).
  void Queue(std::function<void()> call);

 protected:
  // The thread's work. An exception escaping it goes to HandleUncaughtError (the standard error
  // box; a ProcessExit is kept in ExitCode instead), and the thread then ends as usual.
  virtual void Execute() = 0;

 private:
  // Shared by this object and its queued calls: a queued call runs only while alive, under the
  // lock, so Shutdown on another thread waits for a running one instead of freeing it.
  struct QueueGuard {
    std::recursive_mutex mutex;
    bool alive = true;
  };

  void StartLocked();
  void Body();
  void MarkFinished();

  std::atomic<bool> terminated_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::optional<int> exit_code_;
  std::shared_ptr<QueueGuard> queue_guard_ = std::make_shared<QueueGuard>();
  std::mutex state_mutex_;  // guards thread_ and worker_id_, and the wait for finished_
  std::condition_variable finished_changed_;
  std::thread thread_;
  std::thread::id worker_id_;  // kept after the join, which clears thread_'s
  bool start_when_constructed_;

  // Implemented by JoinedThread alone: it keeps every class derived from TThread abstract until
  // MakeThread wraps it in the destructor that shuts it down.
  virtual void MadeByMakeThread() = 0;

  template <class T, class... Args>
  friend std::unique_ptr<T> MakeThread(Args&&... args);
};

// The most derived class of every thread: its destructor runs first, so the thread has ended
// before the members that Execute, queued calls and OnTerminate use are destroyed.
template <class T>
class JoinedThread final : public T {
 public:
  using T::T;
  ~JoinedThread() override { this->Shutdown(); }

 private:
  void MadeByMakeThread() override {}
};

// The owner of a thread made by MakeThread. Dropping it (reset, assignment, end of scope) shuts
// the thread down and waits for it.
template <class T>
using ThreadHandle = std::unique_ptr<T>;

// Makes a T (derived from TThread, not final) and, unless it was created suspended, starts it now
// that it is fully constructed.
template <class T, class... Args>
ThreadHandle<T> MakeThread(Args&&... args) {
  static_assert(std::is_base_of_v<TThread, T> && !std::is_final_v<T>,
                "MakeThread wraps a class derived from TThread, which therefore is not final");
  std::unique_ptr<T> thread = std::make_unique<JoinedThread<T>>(std::forward<Args>(args)...);
  if (thread->start_when_constructed_) thread->Start();
  return thread;
}
