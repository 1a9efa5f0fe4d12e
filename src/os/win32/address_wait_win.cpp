#include <windows.h>

#include "os/win32/address_wait_win.h"

#include <array>
#include <cstdint>

#include "os/address_wait.h"

namespace os {
namespace {

using WaitFunction = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeFunction = VOID(WINAPI*)(PVOID);

struct KeyedWait {
  WaitFunction wait = nullptr;
  WakeFunction wake = nullptr;
};

// WaitOnAddress came with Windows 8; it is looked up rather than linked, so that the launcher
// still starts on Vista and 7 (where kernelbase.dll is missing or lacks it).
KeyedWait FindKeyedWait() {
  HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
  if (!kernelbase) return {};
  KeyedWait found;
  found.wait = reinterpret_cast<WaitFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "WaitOnAddress")));
  found.wake = reinterpret_cast<WakeFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernelbase, "WakeByAddressSingle")));
  if (!found.wait || !found.wake) return {};
  return found;
}

const KeyedWait& SystemKeyedWait() {
  static const KeyedWait found = FindKeyedWait();
  return found;
}

std::atomic<bool> sharedForced{false};

bool UseKeyed() { return !sharedForced.load(std::memory_order_relaxed) && SystemKeyedWait().wait; }

// The fallback: sleepers on addresses that hash alike share a condition variable, so a wake
// wakes all of them and each looks at its own value again. Both sides take the bucket's lock,
// so a change made before the wake is seen by every sleeper that was not yet asleep.
struct Bucket {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

constexpr size_t kBuckets = 64;
std::array<Bucket, kBuckets> buckets;

Bucket& BucketOf(const void* address) {
  return buckets[(reinterpret_cast<uintptr_t>(address) / sizeof(uint32_t)) % kBuckets];
}

void SharedWait(const std::atomic<uint32_t>& value, uint32_t expected) {
  Bucket& bucket = BucketOf(&value);
  AcquireSRWLockExclusive(&bucket.lock);
  if (value.load(std::memory_order_relaxed) == expected) {
    SleepConditionVariableSRW(&bucket.changed, &bucket.lock, INFINITE, 0);
  }
  ReleaseSRWLockExclusive(&bucket.lock);
}

void SharedWake(const std::atomic<uint32_t>& value) {
  Bucket& bucket = BucketOf(&value);
  // Taken and let go only to order the wake after any sleeper's look at the value.
  AcquireSRWLockExclusive(&bucket.lock);
  ReleaseSRWLockExclusive(&bucket.lock);
  WakeAllConditionVariable(&bucket.changed);
}

}  // namespace

void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t expected) {
  if (UseKeyed()) {
    // Compares and sleeps in one step: a change made first returns at once.
    SystemKeyedWait().wait(const_cast<std::atomic<uint32_t>*>(&value), &expected, sizeof expected,
                           INFINITE);
    return;
  }
  SharedWait(value, expected);
}

void WakeOneWaiter(std::atomic<uint32_t>& value) {
  if (UseKeyed()) {
    SystemKeyedWait().wake(&value);
    return;
  }
  SharedWake(value);
}

AddressWait CurrentAddressWait() {
  return UseKeyed() ? AddressWait::WaitOnAddress : AddressWait::SharedConditionVariables;
}

void UseAddressWait(AddressWait kind) {
  sharedForced.store(kind == AddressWait::SharedConditionVariables, std::memory_order_relaxed);
}

}  // namespace os
