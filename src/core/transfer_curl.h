#pragma once

// The transfer library's own view of a transfer, for the transfer's files and for tools that
// tell its failures apart in detail (the check of a server). The engine uses transfer.h.

#include <curl/curl.h>
#include <string>

#include "core/transfer.h"

inline CURL* CurlOf(const TransferHandle& handle) { return static_cast<CURL*>(handle.Native()); }

// PerformTransfer with libcurl's own result: a timeout is CURLE_OPERATION_TIMEDOUT.
CURLcode PerformCurlTransfer(CURL* handle, const std::string& address, const std::string& ca_bundle,
                             TransferCallback write, void* state,
                             const TransferOptions& options = {});

// libcurl's result as the engine sees it.
TransferResult ResultOf(CURLcode code);

// Whether a failed transfer may well succeed when asked again a little later: no connection, a
// name not found, a time-out (the low-speed and average limits included), a connection reset or
// cut, or, for a reply status that failed the transfer, a server error (5xx), 408 or 429. A
// refused certificate, a 404 or a write the caller refused is not.
bool IsTransientFailure(CURLcode code, long http_status);

// Every transfer verifies the server: its certificate chain against the trusted authorities and
// its name against the address. An empty ca_bundle uses the TLS library's default store (on
// Windows the system's certificate store).
void ApplyTlsOptions(CURL* handle, const std::string& ca_bundle);
