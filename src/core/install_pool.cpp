#include "core/install_pool.h"

#include <iterator>
#include <system_error>
#include <utility>

#include "core/kept_stream.h"
#include "os/replacement_file.h"

namespace {

// A thread takes this many queued entries at once: fewer wake-ups and lock hand-overs, while the
// others still find work in a long queue.
constexpr size_t kTakenAtOnce = 16;

}  // namespace

InstallPool::InstallPool(size_t threads) {
  threads_.reserve(threads);
  try {
    while (threads_.size() < threads) threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    // Fewer threads than asked for: the ones made share the moves.
  }
}

InstallPool::~InstallPool() {
  {
    const std::lock_guard hold(lock_);
    ending_ = true;
  }
  queued_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void InstallPool::Add(std::vector<FinishedEntry> entries) {
  if (entries.empty()) return;
  if (threads_.empty()) {
    std::vector<Done> done;
    for (FinishedEntry& entry : entries) done.push_back(Move(entry));
    const std::lock_guard hold(lock_);
    std::move(done.begin(), done.end(), std::back_inserter(done_));
    return;
  }
  bool was_empty = false;
  {
    const std::lock_guard hold(lock_);
    was_empty = queue_.empty();
    std::move(entries.begin(), entries.end(), std::back_inserter(queue_));
  }
  // Threads that find the queue empty wait; with entries still queued, a busy thread comes back
  // for them, so only a queue that was empty wakes the waiting ones.
  if (was_empty) queued_.notify_all();
}

std::vector<InstallPool::Done> InstallPool::TakeDone() {
  const std::lock_guard hold(lock_);
  return std::exchange(done_, {});
}

void InstallPool::WaitAll() {
  std::unique_lock hold(lock_);
  drained_.wait(hold, [this] { return queue_.empty() && moving_ == 0; });
}

InstallPool::Done InstallPool::Move(FinishedEntry& entry) {
  try {
    entry.file->Commit();
    entry.file.reset();
    if (entry.kept) entry.kept->Discard();
    return {entry.index, std::nullopt, nullptr};
  } catch (const os::SystemError& error) {
    entry.file.reset();
    return {entry.index, error, nullptr};
  } catch (...) {
    entry.file.reset();
    return {entry.index, std::nullopt, std::current_exception()};
  }
}

void InstallPool::Work() {
  std::unique_lock hold(lock_);
  for (;;) {
    queued_.wait(hold, [this] { return ending_ || !queue_.empty(); });
    if (queue_.empty()) return;
    std::vector<FinishedEntry> taken;
    while (!queue_.empty() && taken.size() < kTakenAtOnce) {
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    ++moving_;
    hold.unlock();
    std::vector<Done> done;
    done.reserve(taken.size());
    for (FinishedEntry& entry : taken) done.push_back(Move(entry));
    taken.clear();  // staging files and kept bytes go before the entries count as done
    hold.lock();
    std::move(done.begin(), done.end(), std::back_inserter(done_));
    --moving_;
    if (queue_.empty() && moving_ == 0) drained_.notify_all();
  }
}
