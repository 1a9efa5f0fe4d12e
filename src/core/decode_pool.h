#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/stream_chain.h"

// What a decoding thread lends each job it runs: a stream chain of its own (decoder, digest and
// output buffer), made once per thread rather than once per stream.
struct DecodeTools {
  StreamChain chain;
};

// Threads that decode the streams of a delivery's batches, so that a few connections keep every
// processor busy. Jobs run in the order they were posted; the pool's end waits for the jobs
// already posted and runs no later ones.
class DecodePool {
 public:
  using Job = std::function<void(DecodeTools&)>;

  // At least one thread; with none to be had, Post runs each job on the caller's thread.
  explicit DecodePool(size_t threads);
  ~DecodePool();
  DecodePool(const DecodePool&) = delete;
  DecodePool& operator=(const DecodePool&) = delete;

  void Post(Job job);

 private:
  void Work();

  std::mutex lock_;
  std::condition_variable waiting_;
  std::deque<Job> jobs_;
  bool ending_ = false;
  DecodeTools callerTools_;  // for jobs run on the caller's thread
  std::vector<std::thread> threads_;
};
