// A file that another program holds open without sharing cannot be hashed: its box names the
// path and the sharing violation, and the checker leaves the entry to be delivered.
#include <windows.h>

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

#include "core/check_files.h"
#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "os/file.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "support/worker_harness.h"
#include "toolkit/application.h"
#include "toolkit/thread.h"

namespace {

using Handle = std::unique_ptr<void, decltype(&CloseHandle)>;

Handle HoldWithoutSharing(const std::u16string& path) {
  return Handle(CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ, 0,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                &CloseHandle);
}

// The box names the file, then says in its last sentence that another program holds it.
void ExpectSharingViolation(const MessageBoxRequest& box, const std::u16string& path) {
  EXPECT_EQ(box.text, path + u"\n\nThe file " + path +
                          u" is used by another program. Close the game, then try again.");
  EXPECT_EQ(box.caption, u"32");
  EXPECT_EQ(box.icon, MessageIcon::None);
  EXPECT_EQ(box.buttons, MessageButtons::Ok);
}

void ExpectSharingViolationBox(const ScriptedDialogs& dialogs, const std::u16string& path) {
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  ExpectSharingViolation(boxes[0], path);
}

// HashFile itself shows nothing: the box it names is the checker's to show.
TEST(HashFileWin, AFileHeldWithoutSharingIsNamedWithErrorCode32) {
  ScriptedDialogs dialogs;
  TempFolder folder;
  const std::u16string path = folder.File(u"held.bin");
  os::WriteWholeFile(path, "abc");
  const Handle held = HoldWithoutSharing(path);
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);

  Digest digest{};
  const HashResult hashed = HashFile(path, digest);
  EXPECT_EQ(hashed.status, HashStatus::NotOpened);
  EXPECT_TRUE(dialogs.Boxes().empty());
  ExpectSharingViolation(UnreadableFileBox(hashed, {}), path);
}

TEST(HashFileWin, AFileOpenForWritingElsewhereIsStillHashed) {
  ScriptedDialogs dialogs;
  TempFolder folder;
  const std::u16string path = folder.File(u"open.bin");
  os::WriteWholeFile(path, "abc");
  const Handle writer(
      CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL, nullptr),
      &CloseHandle);
  ASSERT_NE(writer.get(), INVALID_HANDLE_VALUE);

  Digest digest{};
  EXPECT_TRUE(HashFile(path, digest));
  EXPECT_EQ(digest, DecodeHashText(u"900150983cd24fb0d6963f7d28e17f72", HashRule::Strict));
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// Only the checkers' part of a run, on a worker's thread while this one is the window thread.
class CheckerRun : public TThread {
 public:
  CheckerRun(std::vector<File>& list, RunView& view) : TThread(true), list_(list), view_(view) {}
  uint64_t total_bytes = 0;

 protected:
  void Execute() override { total_bytes = CheckEntries(list_, false, Timestamp(), &view_, 2); }

 private:
  std::vector<File>& list_;
  RunView& view_;
};

TEST(HashFileWin, AHeldFileStaysToBeDelivered) {
  TApplication app;
  ScriptedDialogs dialogs;
  TempFolder folder;
  const std::u16string path = folder.File(u"held.bin");
  os::WriteWholeFile(path, "abc");
  File entry;
  entry.critical = true;
  entry.path = path;
  entry.hash = DecodeHashText(u"900150983cd24fb0d6963f7d28e17f72", HashRule::Strict);
  entry.size = 3;
  std::vector<File> list = {entry};
  WorkerWindow window;
  const Handle held = HoldWithoutSharing(path);
  ASSERT_NE(held.get(), INVALID_HANDLE_VALUE);

  auto run = MakeThread<CheckerRun>(list, window);
  run->OnTerminate = [&app] { app.Terminate(); };
  run->Start();
  app.Run();
  run->WaitFor();

  ASSERT_EQ(list.size(), 2u);  // the entry and the end marker
  EXPECT_EQ(list[0].path, path);
  EXPECT_EQ(run->total_bytes, 3u);
  ExpectSharingViolationBox(dialogs, path);
}

}  // namespace
