#pragma once

#include <atomic>
#include <cstdint>

namespace os {

// Sleeping until another thread changes a 32-bit value, with the system's own primitive for it
// (a futex on Linux; WaitOnAddress on Windows 8 and later, a condition variable on older
// systems). The standard library's atomic wait is not used: on MinGW it waits through a pool
// of condition variables shared between addresses and can miss a wake-up.

// Returns once `value` no longer holds `expected`, or spuriously; the caller looks again.
void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t expected);

// Wakes at least one thread sleeping in WaitWhileEqual on `value`, if any. Call it after
// changing the value.
void WakeOneWaiter(std::atomic<uint32_t>& value);

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
static_assert(std::atomic<uint32_t>::is_always_lock_free);

}  // namespace os
