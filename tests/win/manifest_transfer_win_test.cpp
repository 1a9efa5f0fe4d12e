// The update worker's manifest transfer in the Windows build (libcurl with the static OpenSSL,
// the Win32 window thread), under Wine, against the loopback HTTPS server that
// tests/support/with_test_server.py starts with a CA made for the run.
#include <cstdlib>
#include <gtest/gtest.h>

#include "support/env.h"
#include "support/worker_harness.h"

namespace {

class ManifestTransferWin : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("TEST_SERVER_URL").empty()) << "run through with_test_server.py --tls";
  }

  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
};

TEST_F(ManifestTransferWin, ArrivesWithTheConfiguredAuthority) {
  DownloadSettings settings = window.Settings(Utf16(Env("TEST_SERVER_URL")));
  settings.caBundlePath = Utf16(Env("TEST_CA_FILE"));
  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window, settings);
  RunToEnd(app, *worker);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);  // the manifest arrived whole and reached the parser
  EXPECT_EQ(boxes[0].text, u"Invalid XML (contains <timestamp />)!");
  EXPECT_TRUE(window.start.Enabled());
}

// Without a CA file the system's store is used, and it does not trust the test CA.
TEST_F(ManifestTransferWin, FailsWithoutIt) {
  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window,
                                              window.Settings(Utf16(Env("TEST_SERVER_URL"))));
  RunToEnd(app, *worker);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Unable to download...");
  EXPECT_EQ(boxes[0].text, u"files.xml");
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
}

}  // namespace
