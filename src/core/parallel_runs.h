#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "os/processors.h"

// How many threads ForEachRun works on: one per processor, at most 64.
inline size_t RunThreadCount() { return std::min<size_t>(os::LogicalProcessorCount(), 64); }

// How many runs ForEachRun splits work into: four per thread, so that threads that start early
// or run fast take more of them than the others.
inline size_t RunCount() { return 4 * RunThreadCount(); }

// Splits [0, count) into RunCount() runs of consecutive indexes and calls work(run, begin, end)
// once for each, on the calling thread and up to RunThreadCount() - 1 threads of its own, each
// taking the next run not yet taken until none is left. Returns when every run is done. Work
// must not throw.
template <typename Work>
void ForEachRun(size_t count, Work work) {
  const size_t runs = RunCount();
  const size_t length = (count + runs - 1) / runs;
  std::atomic<size_t> next_run{0};
  const auto take_runs = [&] {
    for (size_t run = next_run++; run < runs; run = next_run++) {
      const size_t begin = std::min(run * length, count);
      work(run, begin, std::min(begin + length, count));
    }
  };
  std::vector<std::thread> threads;
  for (size_t thread = 1; thread < RunThreadCount(); ++thread) {
    try {
      threads.emplace_back(take_runs);
    } catch (const std::system_error&) {
      break;  // the threads there are take the runs
    }
  }
  take_runs();
  for (std::thread& thread : threads) thread.join();
}
