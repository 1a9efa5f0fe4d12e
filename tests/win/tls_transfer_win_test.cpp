// libcurl with the static OpenSSL of the Windows build, under Wine, against a loopback HTTPS
// server whose certificate comes from a CA made for this run (tests/support/with_https_server.py
// starts it and passes its address, its CA file and the expected body in the environment).
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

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
    ASSERT_FALSE(Env("TEST_HTTPS_URL").empty()) << "run through with_https_server.py";
  }
};

TEST_F(TlsTransferWin, SucceedsWithTheTestCa) {
  for (const char* url_variable : {"TEST_HTTPS_URL", "TEST_HTTPS_URL_IP"}) {
    const Transfer transfer = Fetch(Env(url_variable), Env("TEST_CA_FILE"));
    EXPECT_EQ(transfer.code, CURLE_OK) << url_variable << ": " << curl_easy_strerror(transfer.code);
    EXPECT_EQ(transfer.body, Env("TEST_HTTPS_BODY")) << url_variable;
  }
}

TEST_F(TlsTransferWin, FailsVerificationWithoutIt) {
  const Transfer transfer = Fetch(Env("TEST_HTTPS_URL"), "");
  EXPECT_EQ(transfer.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(transfer.code);
  EXPECT_TRUE(transfer.body.empty());
}

}  // namespace
