#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

#include "os/processors.h"

// How many threads ForEachRun works on: one per processor, at most 64.
inline size_t RunThreadCount() { return std::min<size_t>(os::LogicalProcessorCount(), 64); }

// How many runs ForEachRun splits work into: four per thread, so that threads that start early
// or run fast take more of them than the others.
inline size_t RunCount() { return 4 * RunThreadCount(); }

// Calls work(context) on the calling thread and, at the same time, on up to `helpers` threads
// that the process keeps for such calls (made on first use, then asleep between calls); returns
// once every call has returned. A thread that wakes only after the caller's own call returned
// is not handed the work: work that shares itself out has nothing left for it by then. Returns
// false, having called nothing, while the kept threads serve another caller (another thread's
// call, or a call from within such work). Work must not throw.
bool RunOnKeptThreads(size_t helpers, void (*work)(void*), void* context);

// Calls work() on the calling thread and, at the same time, on up to RunThreadCount() - 1 other
// threads; returns when every call has returned. The other threads are the process's kept ones:
// starting threads for each call would cost a large part of what they save. While those serve
// another caller this call starts threads of its own. A thread that comes only after the calling
// thread's own call returned may be left out, so work must share itself out (each call taking
// what is left) instead of counting on a number of calls. Work must not throw.
template <typename Work>
void OnRunThreads(Work work) {
  const size_t threads = RunThreadCount();
  if (threads == 1) return work();
  const auto call = [](void* context) { (*static_cast<Work*>(context))(); };
  if (RunOnKeptThreads(threads - 1, call, &work)) return;
  std::vector<std::thread> started;
  for (size_t thread = 1; thread < threads; ++thread) {
    try {
      started.emplace_back(std::ref(work));
    } catch (const std::system_error&) {
      break;  // the threads there are share the work
    }
  }
  work();
  for (std::thread& thread : started) thread.join();
}

// Splits [0, count) into RunCount() runs of consecutive indexes and calls work(run, begin, end)
// once for each, on the calling thread and up to RunThreadCount() - 1 other threads
// (OnRunThreads), each taking the next run not yet taken until none is left. Returns when every
// run is done. Work must not throw.
template <typename Work>
void ForEachRun(size_t count, Work work) {
  const size_t runs = RunCount();
  const size_t length = (count + runs - 1) / runs;
  std::atomic<size_t> next_run{0};
  OnRunThreads([&] {
    for (size_t run = next_run++; run < runs; run = next_run++) {
      const size_t begin = std::min(run * length, count);
      work(run, begin, std::min(begin + length, count));
    }
  });
}
