#pragma once

#include <cstddef>
#include <cstdint>
#include <curl/curl.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/transfer_limits.h"

// libcurl's global state, counted: every construction initialises it, every destruction releases
// it, so workers whose lives overlap each hold their own reference. An initialisation that
// failed is reported by Ready and released by nothing.
class CurlGlobal {
 public:
  CurlGlobal();
  ~CurlGlobal();
  CurlGlobal(const CurlGlobal&) = delete;
  CurlGlobal& operator=(const CurlGlobal&) = delete;

  bool Ready() const { return ready_; }

 private:
  bool ready_;
};

// One easy handle. Empty when curl_easy_init failed.
class CurlEasy {
 public:
  CurlEasy() : handle_(curl_easy_init()) {}
  ~CurlEasy() { Release(); }
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Reset() {
    if (handle_) curl_easy_reset(handle_);
  }
  void Release() {
    if (handle_) curl_easy_cleanup(handle_);
    handle_ = nullptr;
  }

 private:
  CURL* handle_;
};

// A callback of a transfer as libcurl calls it: a piece of size * count bytes (a chunk of the
// body, or one header line) and the callback's state. It returns the piece's length to go on,
// or 0 to end the transfer. It may throw: PerformTransfer raises the exception once libcurl has
// returned, so that it never unwinds through the library.
using TransferCallback = size_t (*)(char* data, size_t size, size_t count, void* state);

// What a transfer may add to its address, write callback and state.
struct TransferOptions {
  TransferCallback header = nullptr;  // sees each response header line, with the same state
  const std::string* form = nullptr;  // a POST body; libcurl reads it during the call
  // The connection and low-speed limits; nullptr: the defaults.
  const TransferLimits* limits = nullptr;
  // Asked while the transfer runs, with every piece and about once a second while nothing
  // arrives; true aborts the transfer at once (CURLE_ABORTED_BY_CALLBACK).
  std::function<bool()> stop = nullptr;
  // A reply status of 400 or more fails the transfer (CURLE_HTTP_RETURNED_ERROR) before any of
  // its body reaches the write callback: an error page is never taken for the file asked for.
  bool failOnHttpError = false;
  // When given, receives libcurl's reason for a failed transfer (the text the support log
  // shows); left as it was after a success.
  std::string* failureReason = nullptr;
};

// One request on the handle: resets it (its connections stay), sets the address, the callbacks
// with their state, the TLS options and the limits, sends the form when given, and performs it.
// Returns libcurl's result: a timeout is CURLE_OPERATION_TIMEDOUT; an exception a callback raised
// is rethrown here. A failed transfer writes one support-log line: the address (without any
// user name and password in it), the reply's HTTP status if one came, and libcurl's reason.
CURLcode PerformTransfer(CURL* handle, const std::string& address, const std::string& ca_bundle,
                         TransferCallback write, void* state, const TransferOptions& options = {});

// The address without the user name and password it may carry ("http://user:secret@host/" is
// "http://host/"), for the support log.
std::string AddressForLog(std::string_view address);

// The bytes percent-encoded for an address or a form value, every byte but letters, digits and
// "-._~" as %XX. Empty when the library ran out of memory.
std::string UrlEncoded(std::string_view bytes);

// Every transfer verifies the server: its certificate chain against the trusted authorities and
// its name against the address. An empty ca_bundle uses the TLS library's default store (on
// Windows the system's certificate store).
void ApplyTlsOptions(CURL* handle, const std::string& ca_bundle);

// The length announced by a response header line: the line must contain "Content-Length:"
// (letter case as written); the number is read after the line's first ":", leading blanks
// skipped. Empty when the line announces no length or the value is not a number.
std::optional<int64_t> ContentLengthOf(std::string_view header_line);
