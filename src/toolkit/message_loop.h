#pragma once

#include <functional>
#include <memory>

// The window thread's side of the application loop, one implementation per backend: a queue of
// calls handed over by any thread, and the loops that run them. TApplication builds on it;
// nothing else should need it.
//
// All members except Post and Wake are called on the window thread only, the thread that created
// the loop. Calls still queued when the loop is destroyed are destroyed without running.
class MessageLoop {
 public:
  static std::unique_ptr<MessageLoop> Create();  // defined by the backend the build links

  virtual ~MessageLoop() = default;

  // Queues a call for the window thread and returns at once; safe from any thread. The call
  // must not throw: TApplication wraps every call in its error handler.
  virtual void Post(std::function<void()> call) = 0;
  // Makes a blocked RunUntil or RunCallsUntil check its condition again; safe from any thread.
  virtual void Wake() = 0;

  // Runs queued calls and, on Windows, every window message, until done() returns true. done
  // is checked before each call or message and after each Wake, so calls may remain queued.
  // Returns false when the platform asked the loop to quit (WM_QUIT), true otherwise.
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
  // Runs only the queued calls until done() returns true: input and paint messages for windows
  // wait, so that no user action is handled while the window thread waits for a worker. done is
  // checked once the queue is empty, so every call queued before done() became true has run.
  virtual void RunCallsUntil(const std::function<bool()>& done) = 0;
  // Runs what is pending now, without blocking. Returns false when the platform asked the loop
  // to quit, true otherwise.
  virtual bool RunPending() = 0;
};
