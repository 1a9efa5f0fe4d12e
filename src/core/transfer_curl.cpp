#include "core/transfer_curl.h"
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.

#include <chrono>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

#include "os/unicode.h"
#include "toolkit/log.h"

TransferHandle::TransferHandle() : handle_(curl_easy_init()) {}

TransferHandle::~TransferHandle() {
  if (handle_) curl_easy_cleanup(CurlOf(*this));
}

long TransferHandle::ResponseStatus() const {
  long status = 0;
  if (handle_) curl_easy_getinfo(CurlOf(*this), CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// The library names the address of a connection once it is made (or taken over from the last
// request), even when TLS then refuses it; without one nothing answered.
bool TransferHandle::ReachedServer() const {
  char* address = nullptr;
  if (handle_) curl_easy_getinfo(CurlOf(*this), CURLINFO_PRIMARY_IP, &address);
  return address != nullptr && address[0] != '\0';
}

namespace {

// What the libcurl callbacks of one PerformTransfer share: the caller's callbacks and their
// state, and the first error they raised, held until the library has returned.
struct TransferCall {
  TransferCallback write;
  TransferCallback header;
  const std::function<bool()>& stop;
  void* state;
  const TransferLimits& limits;
  std::chrono::steady_clock::time_point start;
  std::exception_ptr error;
  bool tooSlow;  // the average rate fell below the limits' once past its grace
};

size_t Forward(TransferCall& call, TransferCallback callback, char* data, size_t size,
               size_t count) {
  try {
    return callback(data, size, count, call.state);
  } catch (...) {
    call.error = std::current_exception();
    return 0;  // ends the transfer; the error is raised once libcurl has returned
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* call) {
  auto& self = *static_cast<TransferCall*>(call);
  return Forward(self, self.write, data, size, count);
}

size_t OnHeader(char* data, size_t size, size_t count, void* call) {
  auto& self = *static_cast<TransferCall*>(call);
  return Forward(self, self.header, data, size, count);
}

bool BelowAverageRate(const TransferCall& call, curl_off_t received) {
  const TransferLimits& limits = call.limits;
  if (limits.averageGraceSeconds <= 0) return false;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - call.start).count();
  return elapsed > static_cast<double>(limits.averageGraceSeconds) &&
         static_cast<double>(received) < static_cast<double>(limits.averageBytes) * elapsed;
}

// Non-zero aborts the transfer: a stop the caller asked for, or a reply too slow on average.
int OnProgress(void* call, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto& self = *static_cast<TransferCall*>(call);
  if (self.stop && self.stop()) return 1;
  if (!BelowAverageRate(self, received)) return 0;
  self.tooSlow = true;
  return 1;
}

// What one receive may take from the socket. Each receive and each wait for the socket is a
// call into the system (under Wine a round trip to its server); a stream that arrives faster
// than it is decoded has waited in the socket meanwhile, and a larger buffer takes it in fewer
// calls.
constexpr long kReceiveBuffer = 256 * 1024;

const TransferLimits kDefaultLimits{};

// A server that never answers, or stops sending, would otherwise hold the worker for ever.
void ApplyLimits(CURL* handle, const TransferLimits& limits) {
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
}

void LogFailure(CURL* handle, const std::string& address, const std::string& reason) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  std::string line = "transfer failed: " + AddressForLog(address);
  if (status != 0) line += " (HTTP " + std::to_string(status) + ")";
  LogLine(os::Utf8ToUtf16(line + ": " + reason));
}

// The request's added header lines as libcurl takes them, for the life of one transfer; out of
// memory, none is kept and the request is not sent.
struct HeaderList {
  explicit HeaderList(const std::vector<std::string>* lines) {
    if (!lines) return;
    for (const std::string& line : *lines) {
      curl_slist* longer = curl_slist_append(list, line.c_str());
      if (!longer) {
        curl_slist_free_all(list);
        throw std::bad_alloc();
      }
      list = longer;
    }
  }
  ~HeaderList() { curl_slist_free_all(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  curl_slist* list = nullptr;
};

}  // namespace

TransferResult ResultOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return TransferResult::Ok;
    case CURLE_WRITE_ERROR:
      return TransferResult::WriteRefused;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransferResult::Stopped;
    case CURLE_HTTP_RETURNED_ERROR:
      return TransferResult::HttpError;
    case CURLE_OUT_OF_MEMORY:
      return TransferResult::OutOfMemory;
    default:
      return TransferResult::Failed;
  }
}

bool IsTransientFailure(CURLcode code, long http_status) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_HTTP_RETURNED_ERROR:
      return http_status >= 500 || http_status == 408 || http_status == 429;
    default:
      return false;
  }
}

TransferResult PerformTransfer(TransferHandle& handle, const std::string& address,
                               const std::string& ca_bundle, TransferCallback write, void* state,
                               const TransferOptions& options) {
  if (!handle) return TransferResult::OutOfMemory;
  return ResultOf(PerformCurlTransfer(CurlOf(handle), address, ca_bundle, write, state, options));
}

CURLcode PerformCurlTransfer(CURL* handle, const std::string& address, const std::string& ca_bundle,
                             TransferCallback write, void* state, const TransferOptions& options) {
  const TransferLimits& limits = options.limits ? *options.limits : kDefaultLimits;
  TransferCall call{write,   options.header, options.stop,
                    state,   limits,         std::chrono::steady_clock::now(),
                    nullptr, false};
  curl_easy_reset(handle);
  curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &call);
  if (options.header) {
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &call);
  }
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &call);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBuffer);
  ApplyLimits(handle, limits);
  ApplyTlsOptions(handle, ca_bundle);
  if (options.form) {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, options.form->c_str());
  }
  if (options.failOnHttpError) curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
  const HeaderList headers(options.headers);
  if (headers.list) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.list);
  char reason[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, reason);
  CURLcode result = curl_easy_perform(handle);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);   // and so does the header list
  if (call.error) std::rethrow_exception(call.error);
  if (call.tooSlow) {
    // A timeout, as libcurl's own limits give, with the reason of this one.
    result = CURLE_OPERATION_TIMEDOUT;
    const std::string why = "the reply came slower than " + std::to_string(limits.averageBytes) +
                            " bytes a second on average over its first " +
                            std::to_string(limits.averageGraceSeconds) + " seconds or more";
    std::snprintf(reason, sizeof reason, "%s", why.c_str());
  }
  if (result != CURLE_OK) {
    const std::string why = reason[0] != '\0' ? reason : curl_easy_strerror(result);
    LogFailure(handle, address, why);
    if (options.failureReason) *options.failureReason = why;
    if (options.transient) {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      *options.transient = IsTransientFailure(result, status);
    }
  }
  return result;
}

void ApplyTlsOptions(CURL* handle, const std::string& ca_bundle) {
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_bundle.empty()) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, ca_bundle.c_str());
  } else {
#ifdef _WIN32
    // OpenSSL on Windows has no usable default store; the system's is what a player trusts.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
  }
}
