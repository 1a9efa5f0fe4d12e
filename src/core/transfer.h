#pragma once

// Transfers as the engine sees them: a handle, a request with its callbacks and options, and a
// result. No type of the transfer library shows here; its own view is in transfer_curl.h.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transfer_limits.h"

// The transfer library's global state, counted: every construction initialises it, every
// destruction releases it, so workers whose lives overlap each hold their own reference. An
// initialisation that failed is reported by Ready and released by nothing.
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

// One transfer handle; its connections stay open from one request to the next. Empty when the
// library could not make one (out of memory).
class TransferHandle {
 public:
  TransferHandle();
  ~TransferHandle();
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;

  explicit operator bool() const { return handle_ != nullptr; }
  // The HTTP status of the last request's reply; 0 when none came or the protocol has none.
  long ResponseStatus() const;
  // Whether the last request made its connection to the server (or its proxy): false when the
  // name could not be resolved or nothing answered at the address.
  bool ReachedServer() const;
  // The library's handle, for the transfer's own files.
  void* Native() const { return handle_; }

 private:
  void* handle_;
};

// How a transfer ended.
enum class TransferResult {
  Ok,
  WriteRefused,  // the write callback took less than it was given
  Stopped,       // the options' stop said so
  HttpError,     // a reply status of 400 or more, with failOnHttpError
  OutOfMemory,
  Failed,  // anything else: no connection, TLS, a timeout, the low-speed limit, a cut reply
};

// A callback of a transfer as the library calls it: a piece of size * count bytes (a chunk of the
// body, or one header line) and the callback's state. It returns the piece's length to go on,
// or 0 to end the transfer. It may throw: PerformTransfer raises the exception once the library
// has returned, so that it never unwinds through it.
using TransferCallback = size_t (*)(char* data, size_t size, size_t count, void* state);

// What a transfer may add to its address, write callback and state.
struct TransferOptions {
  TransferCallback header = nullptr;  // sees each response header line, with the same state
  const std::string* form = nullptr;  // a POST body; libcurl reads it during the call
  // The connection and low-speed limits; nullptr: the defaults.
  const TransferLimits* limits = nullptr;
  // Asked while the transfer runs, with every piece and about once a second while nothing
  // arrives; true aborts the transfer at once (TransferResult::Stopped).
  std::function<bool()> stop = nullptr;
  // A reply status of 400 or more fails the transfer (TransferResult::HttpError) before any of
  // its body reaches the write callback: an error page is never taken for the file asked for.
  bool failOnHttpError = false;
  // When given, receives the library's reason for a failed transfer (the text the support log
  // shows); left as it was after a success.
  std::string* failureReason = nullptr;
  // Header lines added to the request ("Range: bytes=100-").
  const std::vector<std::string>* headers = nullptr;
  // When given, set after a failed transfer: whether the same request may well succeed a little
  // later (IsTransientFailure).
  bool* transient = nullptr;
};

// One request on the handle: resets it (its connections stay), sets the address, the callbacks
// with their state, the TLS options and the limits, sends the form when given, and performs it.
// An exception a callback raised is rethrown here. A failed transfer writes one support-log
// line: the address (without any user name and password in it), the reply's HTTP status if one
// came, and the library's reason.
TransferResult PerformTransfer(TransferHandle& handle, const std::string& address,
                               const std::string& ca_bundle, TransferCallback write, void* state,
                               const TransferOptions& options = {});

// The address without the user name and password it may carry ("http://user:secret@host/" is
// "http://host/"), for the support log.
std::string AddressForLog(std::string_view address);

// The bytes percent-encoded for an address or a form value, every byte but letters, digits and
// "-._~" as %XX. Empty when the library ran out of memory.
std::string UrlEncoded(std::string_view bytes);

// The length announced by a response header line: the line must contain "Content-Length:"
// (letter case as written); the number is read after the line's first ":", leading blanks
// skipped. Empty when the line announces no length or the value is not a number.
std::optional<int64_t> ContentLengthOf(std::string_view header_line);

// The value of a response header line of this name (given in lowercase; the line's name in any
// letter case), without the blanks and line end around it; none for a line of another name.
std::optional<std::string_view> HeaderFieldValue(std::string_view line, std::string_view name);

// The first byte of a "Content-Range: bytes FIRST-LAST/TOTAL" header line's range; none for
// another line or another form.
std::optional<uint64_t> ContentRangeStart(std::string_view header_line);
