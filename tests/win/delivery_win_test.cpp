// Delivery in the Windows build under Wine, against the loopback server that
// tests/support/with_test_server.py starts with win/delivery_routes.json: at its root a manifest
// of one small entry, held.dat, and its stream from download.php; under slow/ one entry,
// moved.dat, whose batch arrives 8 bytes at a time; under links/ file.dll and sub\x.txt; under
// device/ an entry named CON; under swap/ a.dat and sub\x.txt, whose batch arrives 8 bytes at a
// time; under parallel/ a large entry, big.dat, whose stream arrives 8 bytes at a time, and a
// batch of a.dat and sub\b.dat.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <thread>

#include "core/launcher_folder.h"
#include "core/staged_files.h"
#include "os/replacement_file.h"
#include "support/current_folder.h"
#include "support/env.h"
#include "support/staging_files.h"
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

  // One update run against the routes under `base` ("" for the root).
  std::unique_ptr<TDownloaderThread> Run(const std::string& base, uint32_t connections = 1) {
    DownloadSettings settings = window.Settings(Utf16(Env("TEST_SERVER_URL") + base));
    settings.connections = connections;
    auto worker = MakeThread<TDownloaderThread>(true, window.stored, window, settings);
    RunToEnd(app, *worker);
    return worker;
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

  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window,
                                              window.Settings(Utf16(Env("TEST_SERVER_URL"))));
  RunToEnd(app, *worker);
  CloseHandle(held);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The full check cannot hash it either; that box is verification's, and the entry stays.
  EXPECT_EQ(boxes[0].text,
            u"held.dat\n\nThe file held.dat is used by another program. Close the game, then try "
            u"again.");
  EXPECT_EQ(boxes[0].caption, u"32");
  EXPECT_EQ(boxes[1].text,
            u"FILE IN USE!\n\nYour game is running or file is being used by a different "
            u"application. Please close the game first and try again!\n\nThe file held.dat is "
            u"used by another program. Close the game, then try again.");
  EXPECT_EQ(boxes[1].caption, u"32");
  EXPECT_EQ(boxes[1].icon, MessageIcon::Error);
  // The batch that this ended adds no box of its own: the failure has been told.
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_EQ(window.endedWith, std::optional<int>(0));

  EXPECT_EQ(ReadFile("held.dat"), kPlayers);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path("system") / "data.dat"));
  EXPECT_TRUE(window.stored.IsZero());
}

// The game takes the file while its new version is still arriving, without sharing it: the move
// is refused with the file-in-use box, and the file and its folder are as they were.
TEST_F(DeliveryWin, ATargetHeldAtTheMoveStaysAsItWas) {
  std::ofstream("moved.dat", std::ios::binary) << "the game's own bytes";
  HANDLE held = INVALID_HANDLE_VALUE;
  std::thread game_starts([&held] {
    for (int i = 0; i < 500 && DeliveryStagingIn().empty(); ++i) Sleep(10);
    held = CreateFileW(L"moved.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  });
  const auto worker = Run("slow/");
  game_starts.join();
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  CloseHandle(held);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            u"FILE IN USE!\n\nYour game is running or file is being used by a different "
            u"application. Please close the game first and try again!\n\nThe file moved.dat is "
            u"used by another program. Close the game, then try again.");
  EXPECT_EQ(boxes[0].caption, u"5");  // access denied: the move over a file in use
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_EQ(ReadFile("moved.dat"), "the game's own bytes");
  EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
}

// A path Windows opens as a device refuses the list before the check would read from it; the
// installed game stays playable.
TEST_F(DeliveryWin, ADeviceNameIsRefusedBeforeItIsOpened) {
  const auto worker = Run("device/");
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Unable to download...");
  EXPECT_EQ(boxes[0].text,
            u"CON\n\nThe launcher refused the update list: the problem is on the game server's "
            u"side, not on your computer. Please try again later.");
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_FALSE(window.endedWith.has_value());
  EXPECT_TRUE(window.start.Enabled() && window.check.Enabled());
}

// Wine shows a Unix symbolic link to a folder as a reparse point and one to a file as a plain
// file; Windows programs cannot make either, so the test has ln make them.
void PlantUnixLink(const std::string& target, const std::wstring& name) {
  std::wstring command =
      L"Z:\\bin\\ln -s " + std::wstring(target.begin(), target.end()) + L" " + name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                             &startup, &process));
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Wine cannot wait for a Unix process: the link is there once Windows sees it.
  for (int i = 0; i < 500 && GetFileAttributesW(name.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(10);
  }
  ASSERT_NE(GetFileAttributesW(name.c_str()), INVALID_FILE_ATTRIBUTES);
}

// A linked folder is refused, never followed; a linked file is replaced by the new file.
TEST_F(DeliveryWin, LinksInTheGameFolderAreRefusedOrReplaced) {
  TempFolder outside;
  const std::string outside_name =
      std::filesystem::path(outside.Path()).parent_path().filename().string();
  std::ofstream(std::filesystem::path(outside.Path()) / "victim.dll", std::ios::binary)
      << "a system file";
  PlantUnixLink("../" + outside_name + "/victim.dll", L"file.dll");
  {
    const auto worker = Run("links/");
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(window.status.Tag(), 6);
    EXPECT_EQ(ReadFile("file.dll"), "the game's new file.dll\n");
    EXPECT_EQ(ReadFile(std::filesystem::path(outside.Path()) / "victim.dll"), "a system file");
  }
  std::filesystem::remove_all("sub");
  PlantUnixLink("../" + outside_name, L"sub");
  ASSERT_NE(GetFileAttributesW(L"sub") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  std::filesystem::remove("file.dll");
  window.stored = Timestamp();
  const auto worker = Run("links/");
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"sub");
  EXPECT_EQ(boxes[0].caption, u"681");  // ERROR_STOPPED_ON_SYMLINK: not followed
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(outside.Path()) / "x.txt"));
}

// A folder swapped for a link while the delivery runs: its file is not written, through the
// link or anywhere else, and the box names the folder.
TEST_F(DeliveryWin, AFolderSwappedForALinkDuringTheDeliveryLeadsNoWriteOutside) {
  TempFolder outside;
  const std::string outside_name =
      std::filesystem::path(outside.Path()).parent_path().filename().string();
  std::filesystem::create_directory("sub");
  std::thread swapper([&] {
    // Once a.dat is being staged (the folders are made by then), sub goes and a link takes its
    // place.
    for (int i = 0; i < 1000 && DeliveryStagingIn().empty(); ++i) Sleep(5);
    ASSERT_TRUE(MoveFileW(L"sub", L"sub.moved"));
    PlantUnixLink("../" + outside_name, L"sub");
  });
  const auto worker = Run("swap/");
  swapper.join();
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"sub");
  EXPECT_EQ(boxes[0].caption, u"681");  // ERROR_STOPPED_ON_SYMLINK: not followed
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(outside.Path())));
  EXPECT_TRUE(std::filesystem::is_empty("sub.moved"));
  EXPECT_EQ(ReadFile("a.dat"), "the first file, which arrives slowly enough for the swap\n");
}

// On four connections the batch arrives while the large entry before it still does: its files
// are installed at once, before the large one, and the run ends as on one connection.
TEST_F(DeliveryWin, ABatchAndALargeFileInFlightAtOnceEndAsOnOneConnection) {
  for (const uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    std::filesystem::remove_all("sub");
    for (const char* name : {"big.dat", "a.dat"}) std::filesystem::remove(name);
    window.stored = Timestamp();
    std::atomic<size_t> most_staged{0};
    std::atomic<bool> batch_before_large{false};
    std::atomic<bool> running{true};
    std::thread watcher([&] {
      while (running) {
        const size_t staged = DeliveryStagingIn().size() + DeliveryStagingIn("sub").size();
        most_staged = std::max(most_staged.load(), staged);
        if (std::filesystem::exists("a.dat") && !std::filesystem::exists("big.dat")) {
          batch_before_large = true;
        }
        Sleep(5);
      }
    });
    const auto worker = Run("parallel/", connections);
    running = false;
    watcher.join();
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(window.status.Tag(), 6);
    EXPECT_EQ(ReadFile("big.dat"),
              "the large entry, fetched alone and sent slowly while the batch arrives\n");
    EXPECT_EQ(ReadFile("a.dat"), "the batch's first file\n");
    EXPECT_EQ(ReadFile(std::filesystem::path("sub") / "b.dat"), "the batch's second file\n");
    EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
    EXPECT_EQ(StagingFilesIn("sub"), std::vector<std::string>{});
    // One connection stages one file at a time, the large one first; on four the batch's files
    // take their places while the large one still arrives.
    if (connections == 1) {
      EXPECT_EQ(most_staged.load(), 1u);
      EXPECT_FALSE(batch_before_large.load());
    } else {
      EXPECT_TRUE(batch_before_large.load());
    }
  }
}

// The numbered staging files of a killed run on several connections go at the next start.
TEST_F(DeliveryWin, AKilledRunsNumberedStagingFilesAreRemoved) {
  const std::u16string token = u"0123abcd";
  std::filesystem::create_directory("sub");
  const std::vector<std::filesystem::path> staged = {
      std::filesystem::path(os::NumberedStagingName(token, 0, 0)),
      std::filesystem::path("sub") / os::NumberedStagingName(token, 7, 1)};
  for (const auto& path : staged) std::ofstream(path, std::ios::binary) << "x";
  std::ofstream("keep.dat", std::ios::binary) << "x";
  std::ofstream("~download.list", std::ios::binary) << StagingRecordText(token, {u"", u"sub"});
  RemoveInterruptedDownloads();
  for (const auto& path : staged) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
  EXPECT_EQ(StagingFilesIn("sub"), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists("keep.dat"));
  EXPECT_FALSE(std::filesystem::exists("~download.list"));
}

}  // namespace
