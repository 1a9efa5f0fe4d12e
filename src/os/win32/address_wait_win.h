#pragma once

namespace os {

// The primitive behind WaitWhileEqual and WakeOneWaiter on Windows: WaitOnAddress where the
// system has it (Windows 8 and later), else condition variables shared by hashed addresses.
enum class AddressWait { WaitOnAddress, SharedConditionVariables };

AddressWait CurrentAddressWait();

// For tests of the older systems' path on a newer one: switch before any thread waits, and
// switch back only when none does.
void UseAddressWait(AddressWait kind);

}  // namespace os
