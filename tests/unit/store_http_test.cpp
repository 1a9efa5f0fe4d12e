// The store's client side against a real server on loopback: what publish --store wrote, served
// by PHP's built-in server with server/range_router.php, fetched with libcurl by range.
#include <curl/curl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>

#include "core/manifest.h"
#include "core/store_index.h"
#include "core/store_reference.h"
#include "core/store_update.h"
#include "os/file.h"
#include "publish/publish.h"
#include "support/curl_pack_source.h"
#include "support/noise.h"
#include "support/php_range_server.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::string Get(const std::string& url) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
      });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK) << url;
  return body;
}

class StoreHttpTest : public testing::Test {
 protected:
  StoreHttpTest() {
    v1_ = Noise(1, 10 << 20);
    v2_ = v1_;
    v2_.replace(5 << 20, 200'000, Noise(2, 200'000));
    Publish(v1_);
    Publish(v2_);
    fs::create_directories(Game());
    os::WriteWholeFile((Game() / "big.pak").u16string(), v1_);
  }

  fs::path Out() const { return fs::path(folder_.Path()) / "out"; }
  fs::path Game() const { return fs::path(folder_.Path()) / "game"; }

  void Publish(const std::string& content) {
    const fs::path client = fs::path(folder_.Path()) / "client";
    fs::create_directories(client);
    os::WriteWholeFile((client / "big.pak").u16string(), content);
    publish::PublishOptions options;
    options.client_folder = client;
    options.out_folder = Out();
    options.store = true;
    publish::Publish(options);
  }

  // The update of big.pak as a launcher would make it from the served list.
  StoreOutcome Update(const std::string& base, PackSource* pack = nullptr) {
    const std::string list = Get(base + "files.xml");
    EntrySet entries;
    File self;
    EXPECT_TRUE(ParseManifest(list, entries, self));
    const File& entry = *entries.begin();
    const StoreReference reference = StoreReferencesOfList(list).at(u"big.pak");
    const std::string index = Get(base + StoreFilePath(reference.index, StoreFileKind::Index));
    CurlPackSource http(base + StoreFilePath(reference.pack, StoreFileKind::Pack));
    StoreTarget target;
    target.local_file = (Game() / "big.pak").u16string();
    target.staging_file = (Game() / "big.pak.new").u16string();
    target.md5 = entry.hash;
    target.classic_stream_size = static_cast<uint64_t>(entry.size);
    const StoreOutcome outcome = UpdateFromStore(
        reference, std::span(reinterpret_cast<const uint8_t*>(index.data()), index.size()), target,
        pack ? *pack : http);
    requests_ = http.requests;
    return outcome;
  }

  ScriptedDialogs dialogs_;
  TempFolder folder_;
  std::string v1_, v2_;
  size_t requests_ = 0;
};

TEST_F(StoreHttpTest, AChangedFileCostsItsChangedChunksOverHttp) {
  const PhpRangeServer server(Out().string());
  const StoreOutcome outcome = Update(server.BaseUrl());
  ASSERT_TRUE(outcome.Assembled()) << StoreFallbackName(outcome.fallback) << ": " << outcome.detail;
  EXPECT_EQ(os::ReadWholeFile((Game() / "big.pak.new").u16string()), v2_);
  EXPECT_EQ(requests_, 1u);
  EXPECT_LT(outcome.fetched_bytes, 200'000u + 2 * 263'168u);
}

// A server that answers a range with the whole file (PHP's built-in server without the router):
// the update falls back to the classic stream and writes nothing.
TEST_F(StoreHttpTest, AServerWithoutRangesFallsBack) {
  const PhpRangeServer server(Out().string(), PhpRangeServer::Ranges::None);
  const StoreOutcome outcome = Update(server.BaseUrl());
  EXPECT_EQ(outcome.fallback, StoreFallback::FetchFailed) << outcome.detail;
  EXPECT_NE(outcome.detail.find("status 200"), std::string::npos) << outcome.detail;
  EXPECT_FALSE(fs::exists(Game() / "big.pak.new"));
  EXPECT_EQ(os::ReadWholeFile((Game() / "big.pak").u16string()), v1_);
}

}  // namespace
