// Delivery in the Windows build under Wine, against the loopback server that
// tests/support/with_test_server.py starts with win/delivery_routes.json: a manifest of one small
// entry, held.dat, and its stream from download.php.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "core/launcher_folder.h"
#include "support/current_folder.h"
#include "support/env.h"
#include "support/temp_folder.h"
#include "support/worker_harness.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class DeliveryWin : public testing::Test {
 protected:
  DeliveryWin() : here(std::filesystem::path(game.Path())) { SetLauncherFolder(game.Path()); }
  ~DeliveryWin() override { SetLauncherFolder(u""); }

  void SetUp() override {
    ASSERT_FALSE(Env("TEST_SERVER_URL").empty()) << "run through with_test_server.py";
  }

  TempFolder game;
  CurrentFolder here;
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
};

// A running game holds its files without sharing them: the player is told, nothing of the file
// is touched, and the run stops without advancing the stored timestamp.
TEST_F(DeliveryWin, ATargetHeldWithoutSharingStopsTheDelivery) {
  const char kPlayers[] = "the game's own bytes";
  HANDLE held = CreateFileW(L"held.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(held, kPlayers, sizeof kPlayers - 1, &written, nullptr));

  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window.taskbar,
                                              window.Settings(Utf16(Env("TEST_SERVER_URL"))));
  RunToEnd(app, *worker);
  CloseHandle(held);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  // The full check cannot hash it either; that box is verification's, and the entry stays.
  EXPECT_EQ(boxes[0].text, u"held.dat");
  EXPECT_EQ(boxes[0].caption, u"32");
  EXPECT_EQ(boxes[1].text,
            u"FILE IN USE!\n\nYour game is running or file is being used by a different "
            u"application. Please close the game first and try again!");
  EXPECT_EQ(boxes[1].caption, u"32");
  EXPECT_EQ(boxes[1].icon, MessageIcon::Error);
  // Then the batch's own failure report; the server gave no reply text in this process.
  EXPECT_EQ(boxes[2].caption, u"Unable to download...");
  EXPECT_EQ(boxes[2].text, u"\nPath is case-sensitive - try to correct it.");
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_EQ(worker->ExitCode(), std::optional<int>(0));

  EXPECT_EQ(ReadFile("held.dat"), kPlayers);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("system") / "data.dat"));
  EXPECT_TRUE(window.stored.IsZero());
}

}  // namespace
