// libcurl with the static OpenSSL of the Windows build, under Wine, against a loopback HTTPS
// server whose certificate comes from a CA made for this run (tests/support/with_test_server.py
// starts it and passes its address and its CA file in the environment).
#include <cstdlib>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <string>

#include "support/env.h"

namespace {

size_t Collect(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

struct Transfer {
  CURLcode code;
  std::string body;
};

Transfer Fetch(const std::string& url, const std::string& ca_file) {
  Transfer result{};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
  result.code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

class TlsTransferWin : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(curl_global_init(CURL_GLOBAL_ALL), CURLE_OK); }
  static void TearDownTestSuite() { curl_global_cleanup(); }

  void SetUp() override {
    ASSERT_FALSE(Env("TEST_SERVER_URL").empty()) << "run through with_test_server.py";
  }
};

TEST_F(TlsTransferWin, SucceedsWithTheTestCa) {
  for (const char* url_variable : {"TEST_SERVER_URL", "TEST_SERVER_URL_IP"}) {
    const Transfer transfer = Fetch(Env(url_variable) + "probe.txt", Env("TEST_CA_FILE"));
    EXPECT_EQ(transfer.code, CURLE_OK) << url_variable << ": " << curl_easy_strerror(transfer.code);
    EXPECT_EQ(transfer.body, "served over TLS by the test server\n") << url_variable;
  }
}

TEST_F(TlsTransferWin, FailsVerificationWithoutIt) {
  const Transfer transfer = Fetch(Env("TEST_SERVER_URL") + "probe.txt", "");
  EXPECT_EQ(transfer.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(transfer.code);
  EXPECT_TRUE(transfer.body.empty());
}

}  // namespace
