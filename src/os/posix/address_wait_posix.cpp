#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "os/address_wait.h"

namespace os {
namespace {

// A lock-free std::atomic<uint32_t> is the plain 32-bit word the kernel compares and waits on.
uint32_t* WordOf(const std::atomic<uint32_t>& value) {
  return reinterpret_cast<uint32_t*>(const_cast<std::atomic<uint32_t>*>(&value));
}

}  // namespace

void WaitWhileEqual(const std::atomic<uint32_t>& value, uint32_t expected) {
  // The kernel compares the word with `expected` and sleeps in one step: a change and its
  // wake-up that come first make the call return at once (EAGAIN), so none is missed.
  syscall(SYS_futex, WordOf(value), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void WakeOneWaiter(std::atomic<uint32_t>& value) {
  syscall(SYS_futex, WordOf(value), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace os
