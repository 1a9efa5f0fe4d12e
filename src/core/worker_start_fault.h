#pragma once

// Why no update worker can run, in the order they are found: libcurl's global set-up failed, or
// the server's address does not end with "/".
enum class WorkerStartFault { TransfersUnavailable, AddressWithoutSlash };
