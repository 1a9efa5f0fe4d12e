#include "os/win32/address_wait_win.h"

#include <gtest/gtest.h>

#include "support/lock_stress.h"
#include "support/watchdog.h"

namespace {

// Windows 8 and later (and Wine) have WaitOnAddress; Vista and 7 sleep on the shared condition
// variables. Both carry the lock stress.
TEST(AddressWait, WaitOnAddressIsFoundAndCarriesTheLock) {
  ASSERT_EQ(os::CurrentAddressWait(), os::AddressWait::WaitOnAddress);
  Watchdog watchdog(std::chrono::seconds(60));
  ClaimFromContendedLocks(10);
}

// Switched for one test only; no thread sleeps when it switches back.
struct SharedConditionVariablesForThisTest {
  SharedConditionVariablesForThisTest() {
    os::UseAddressWait(os::AddressWait::SharedConditionVariables);
  }
  ~SharedConditionVariablesForThisTest() { os::UseAddressWait(os::AddressWait::WaitOnAddress); }
};

TEST(AddressWait, TheOlderSystemsSharedConditionVariablesCarryTheLock) {
  SharedConditionVariablesForThisTest shared;
  ASSERT_EQ(os::CurrentAddressWait(), os::AddressWait::SharedConditionVariables);
  Watchdog watchdog(std::chrono::seconds(60));
  ClaimFromContendedLocks(10);
}

}  // namespace
