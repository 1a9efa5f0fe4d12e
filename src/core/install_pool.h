#pragma once

// Moving a delivery's finished files over their targets on threads of their own. Each move is a
// few calls to the system (under Wine round trips to its server, each waiting for the last): one
// thread doing every move of a large delivery falls behind the connections, while several keep
// up with them.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/delivery_request.h"
#include "os/system_error.h"

class InstallPool {
 public:
  // A file moved over its target (no failure; its kept bytes gone), or the system's error that
  // left the target as it was (its staging file gone, its kept bytes kept). Anything else that
  // went wrong (out of memory) is carried to the caller's thread to be thrown there.
  struct Done {
    size_t index;
    std::optional<os::SystemError> failure;
    std::exception_ptr other;
  };

  // At least one thread; with none to be had, Add moves the files on the caller's thread.
  explicit InstallPool(size_t threads);
  // Moves what was added and not yet moved, then lets the threads go.
  ~InstallPool();
  InstallPool(const InstallPool&) = delete;
  InstallPool& operator=(const InstallPool&) = delete;

  // Takes the entries, each with its staging file, to move them.
  void Add(std::vector<FinishedEntry> entries);
  // The entries moved or refused since the last call, in the order they were done.
  std::vector<Done> TakeDone();
  // Waits until every entry added has been moved or refused.
  void WaitAll();

 private:
  static Done Move(FinishedEntry& entry);
  void Work();

  std::mutex lock_;
  std::condition_variable queued_;   // entries to move, or the end
  std::condition_variable drained_;  // nothing queued and nothing being moved
  std::deque<FinishedEntry> queue_;
  size_t moving_ = 0;
  bool ending_ = false;
  std::vector<Done> done_;
  std::vector<std::thread> threads_;
};
