#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "os/processors.h"

// How many runs ForEachRun splits work into: one per processor, at most 64.
inline size_t RunCount() { return std::min<size_t>(os::LogicalProcessorCount(), 64); }

// Splits [0, count) into RunCount() runs of consecutive indexes and calls work(run, begin, end)
// for each, every run on a thread of its own but the first, which the calling thread takes.
// Returns when every run is done. A run whose thread cannot be started is done by the calling
// thread. Work must not throw.
template <typename Work>
void ForEachRun(size_t count, Work work) {
  const size_t runs = RunCount();
  const size_t length = (count + runs - 1) / runs;
  const auto bounds = [&](size_t run, size_t& begin, size_t& end) {
    begin = std::min(run * length, count);
    end = std::min(begin + length, count);
  };
  const auto do_run = [&](size_t run) {
    size_t begin = 0, end = 0;
    bounds(run, begin, end);
    work(run, begin, end);
  };
  std::vector<std::thread> threads;
  std::vector<size_t> left_over;
  for (size_t run = 1; run < runs; ++run) {
    try {
      threads.emplace_back(do_run, run);
    } catch (const std::system_error&) {
      left_over.push_back(run);
    }
  }
  do_run(0);
  for (size_t run : left_over) do_run(run);
  for (std::thread& thread : threads) thread.join();
}
