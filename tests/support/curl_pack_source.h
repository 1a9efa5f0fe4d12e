#pragma once

// A PackSource over HTTP with libcurl: one request with "Range: bytes=FIRST-LAST" per range,
// taken only as a 206 whose Content-Range is the range asked.
#include <strings.h>

#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <string>

#include "core/store_pack_source.h"

class CurlPackSource : public PackSource {
 public:
  explicit CurlPackSource(std::string url) : url_(std::move(url)) {}

  size_t requests = 0;

  std::string FetchRange(uint64_t offset, uint64_t length,
                         const std::function<bool(std::span<const uint8_t>)>& receive) override {
    ++requests;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    const std::string range = std::to_string(offset) + "-" + std::to_string(offset + length - 1);
    Reply reply{&receive, curl.get(), "bytes " + range + "/", {}, {}, false, false};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CurlPackSource::Body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, &CurlPackSource::Header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    const CURLcode result = curl_easy_perform(curl.get());
    if (reply.stopped) return {};
    if (!reply.refusal.empty()) return reply.refusal;
    if (result != CURLE_OK) return curl_easy_strerror(result);
    return reply.checked ? std::string() : reply.Refusal();
  }

 private:
  struct Reply {
    const std::function<bool(std::span<const uint8_t>)>* receive;
    CURL* curl;
    std::string expected_range;  // "bytes FIRST-LAST/"
    std::string content_range;
    std::string refusal;
    bool checked;  // the status and the range were the ones asked
    bool stopped;

    // Why the reply is not the range asked, or empty.
    std::string Refusal() const {
      long status = 0;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      if (status == 206 && content_range.starts_with(expected_range)) return {};
      return "status " + std::to_string(status) + ", Content-Range \"" + content_range + "\"";
    }
  };

  // Not a byte reaches the receiver before the reply is known to be the range asked.
  static size_t Body(char* data, size_t size, size_t count, void* user) {
    Reply& reply = *static_cast<Reply*>(user);
    if (!reply.checked) {
      reply.refusal = reply.Refusal();
      if (!reply.refusal.empty()) return 0;
      reply.checked = true;
    }
    if (!(*reply.receive)(std::span(reinterpret_cast<const uint8_t*>(data), size * count))) {
      reply.stopped = true;
      return 0;  // curl ends the transfer
    }
    return size * count;
  }

  static size_t Header(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    static constexpr char kName[] = "content-range:";
    if (line.size() > sizeof kName && strncasecmp(line.c_str(), kName, sizeof kName - 1) == 0) {
      line = line.substr(sizeof kName - 1);
      line.erase(0, line.find_first_not_of(' '));
      line.erase(line.find_last_not_of("\r\n") + 1);
      static_cast<Reply*>(user)->content_range = line;
    }
    return size * count;
  }

  std::string url_;
};
