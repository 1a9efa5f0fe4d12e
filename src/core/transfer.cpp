#include "core/transfer.h"

#include <curl/curl.h>
// After curl: on Windows it brings <windows.h>, which must follow <winsock2.h>.

#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>

CurlGlobal::CurlGlobal() : ready_(curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {}

CurlGlobal::~CurlGlobal() {
  if (ready_) curl_global_cleanup();
}

std::string AddressForLog(std::string_view address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::string(address);
  const size_t host = scheme + 3;
  const size_t authority_end = std::min(address.find_first_of("/?#", host), address.size());
  const size_t at = address.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < host) return std::string(address);
  return std::string(address.substr(0, host)) + std::string(address.substr(at + 1));
}

std::string UrlEncoded(std::string_view bytes) {
  char* escaped = curl_easy_escape(nullptr, bytes.data(), static_cast<int>(bytes.size()));
  if (!escaped) return {};
  std::string result(escaped);
  curl_free(escaped);
  return result;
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

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string_view> HeaderFieldValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
  for (size_t i = 0; i != name.size(); ++i) {
    const char a = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
    if (a != name[i]) return std::nullopt;
  }
  return Trimmed(line.substr(name.size() + 1));
}

std::optional<uint64_t> ContentRangeStart(std::string_view header_line) {
  const std::optional<std::string_view> value = HeaderFieldValue(header_line, "content-range");
  if (!value || !value->starts_with("bytes ")) return std::nullopt;
  const std::string_view range = value->substr(6);
  uint64_t first = 0;
  const auto [end, error] = std::from_chars(range.data(), range.data() + range.size(), first);
  if (error != std::errc() || end == range.data() || end == range.data() + range.size() ||
      *end != '-') {
    return std::nullopt;
  }
  return first;
}
