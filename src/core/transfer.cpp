#include "core/transfer.h"

#include <charconv>

#include "toolkit/dialogs.h"

CurlGlobal::CurlGlobal() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != 0) {
    ShowMessage(u"Assertion failed: curl_global_init(CURL_GLOBAL_DEFAULT) == 0",
                u"Assertion failed", MessageIcon::Error);
    ExitProcessWith(3);  // the exit code of an aborted program on Windows
  }
}

CurlGlobal::~CurlGlobal() { curl_global_cleanup(); }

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

std::optional<int64_t> ContentLengthOf(std::string_view header_line) {
  if (header_line.find("Content-Length:") == std::string_view::npos) return std::nullopt;
  std::string_view value = header_line.substr(header_line.find(':') + 1);
  const size_t first = value.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return std::nullopt;
  value.remove_prefix(first);
  if (value.size() > 1 && value[0] == '+' && value[1] != '-') value.remove_prefix(1);
  int64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc()) return std::nullopt;
  return length;
}
