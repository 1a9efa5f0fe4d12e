#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "os/file.h"
#include "os/replacement_file.h"
#include "os/system_error.h"
#include "support/temp_folder.h"

namespace {

// The span borrows the text's memory, so the text must outlive it. The length comes from the view:
// "abc" gives 3 bytes, without the literal's closing zero.
std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(FileIo, CreateTruncatesAndReadStopsAtTheEnd) {
  TempFolder folder;
  const std::u16string path = folder.File(u"f\u00E4.bin");
  EXPECT_FALSE(os::FileExists(path));
  // The explicit length keeps the zero in the middle, where a string built from the pointer alone
  // would stop after 12 characters. 23 is 12 + 1 + 9 plus the literal's closing zero.
  os::WriteWholeFile(path, std::string("long content\0with zero", 23));
  EXPECT_TRUE(os::FileExists(path));
  EXPECT_EQ(os::ReadWholeFile(path), std::string("long content\0with zero", 23));

  {
    // This handle shares the file with nobody, so the block destroys it before the same path is
    // opened again below.
    os::FileHandle file(path, os::FileOpen::CreateTruncate, os::FileShare::None);
    EXPECT_EQ(file.Size(), 0u);  // truncated on opening
    file.Write(Bytes("abc"));
    EXPECT_EQ(file.Size(), 3u);
  }
  os::FileHandle reader(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  uint8_t buffer[8] = {};
  // The buffer has room for 8 bytes but 3 are left, so this read comes back short; the next one,
  // at the end, returns 0 instead of throwing.
  EXPECT_EQ(reader.Read(buffer), 3u);
  EXPECT_EQ(std::string(buffer, buffer + 3), "abc");
  EXPECT_EQ(reader.Read(buffer), 0u);
}

TEST(FileIo, ReadAtReadsFromAnyOffsetAndStopsAtTheEnd) {
  TempFolder folder;
  const std::u16string path = folder.File(u"at.bin");
  os::WriteWholeFile(path, "0123456789");
  os::FileHandle reader(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  const struct {
    uint64_t offset;
    size_t wanted;
    std::string got;
  } cases[] = {{7, 3, "789"}, {0, 4, "0123"}, {8, 5, "89"}, {10, 2, ""}, {1ull << 40, 2, ""}};
  for (const auto& c : cases) {
    std::vector<uint8_t> buffer(c.wanted);
    const size_t got = reader.ReadAt(c.offset, buffer);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(got)), c.got)
        << c.offset;
  }
}

TEST(FileIo, BackslashSeparatesFoldersEverywhere) {
  TempFolder folder;
  std::filesystem::create_directory(std::filesystem::path(folder.Path()) / "sub");
  // The text is joined without a separator, so Path() has to end with one. Looking the file up by
  // its parts afterwards shows that the backslash was taken as a separator, not as a character of
  // one long file name.
  os::WriteWholeFile(folder.Path() + u"sub\\x.txt", "x");
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(folder.Path()) / "sub" / "x.txt"));
  EXPECT_TRUE(os::FileExists(folder.Path() + u"sub\\x.txt"));
  EXPECT_FALSE(os::FileExists(folder.Path() + u"sub"));  // a folder is not a file
}

TEST(FileIo, FailureCarriesPathAndSystemCode) {
  TempFolder folder;
  const std::u16string missing = folder.File(u"missing.dat");
  try {
    os::FileHandle file(missing, os::FileOpen::ExistingForReading, os::FileShare::Read);
    FAIL() << "opening a missing file succeeded";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), missing);
    EXPECT_EQ(error.Code(), 2u);  // ENOENT and ERROR_FILE_NOT_FOUND are both 2
    EXPECT_EQ(error.CodeText(), u"2");
  }
  // The parent folder is not made on the way; its absence is an error.
  EXPECT_THROW(os::WriteWholeFile(folder.File(u"no-such-folder\\x"), "x"), os::SystemError);
}

TEST(FileIo, RenameReplacingPutsAFileInThePlaceOfAnother) {
  TempFolder folder;
  const std::u16string from = folder.File(u"new.tmp"), to = folder.File(u"data \u00E4.dat");
  os::WriteWholeFile(from, "first");
  os::RenameReplacing(from, to);  // no file there yet
  EXPECT_EQ(os::ReadWholeFile(to), "first");
  os::WriteWholeFile(from, "2nd");
  os::RenameReplacing(from, to);  // over a longer one: nothing of it remains
  EXPECT_EQ(os::ReadWholeFile(to), "2nd");
  EXPECT_FALSE(os::FileExists(from));

  try {
    os::RenameReplacing(from, to);
    FAIL() << "renaming a missing file succeeded";
  } catch (const os::SystemError& error) {
    // The missing file is the source, yet the error names the second argument, the target.
    EXPECT_EQ(error.Object(), to);
    EXPECT_EQ(error.Code(), 2u);
  }
  EXPECT_EQ(os::ReadWholeFile(to), "2nd");
}

// Until its commit a replacement is invisible under the target's name; one that is dropped, or
// whose move fails, leaves nothing behind; a staging name somebody else took is passed over.
TEST(ReplacementFileIo, TheTargetChangesOnlyAtTheCommitInOneStep) {
  TempFolder folder;
  const std::filesystem::path root(folder.Path());
  const std::u16string target = folder.File(u"game \u00E4.dat");
  // Occupies the name of attempt 0, so staging has to move on to a later number. This works as
  // long as StagingToken() gives the same value here and inside ReplacementFile.
  const std::u16string taken = folder.File(os::StagingName(os::StagingToken(), 0));
  os::WriteWholeFile(target, "old");
  os::WriteWholeFile(taken, "not ours");
  // Lists the folder afresh at each call. Both sides of the comparison pass through
  // filesystem::path, so they have the same text form.
  const auto others = [&] {  // what the folder holds besides the target and the taken name
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::directory_iterator(root)) {
      const std::u16string path = item.path().u16string();
      if (path != std::filesystem::path(target).u16string() &&
          path != std::filesystem::path(taken).u16string())
        names.push_back(item.path().filename().string());
    }
    return names;
  };
  {
    os::ReplacementFile file(target);
    file.Write(Bytes("new"));
    EXPECT_EQ(os::ReadWholeFile(target), "old");
    EXPECT_EQ(others().size(), 1u);  // staged under the next name
    file.Commit();
  }
  // The destructor has run by now, so its clean-up of a dropped replacement must leave a committed
  // one in place.
  EXPECT_EQ(os::ReadWholeFile(target), "new");
  EXPECT_EQ(os::ReadWholeFile(taken), "not ours");
  EXPECT_EQ(others(), std::vector<std::string>{});

  {
    os::ReplacementFile dropped(target);
    dropped.Write(Bytes("never installed"));
  }
  EXPECT_EQ(os::ReadWholeFile(target), "new");
  EXPECT_EQ(others(), std::vector<std::string>{});

  const std::u16string a_folder = folder.File(u"sub");
  os::CreateFolder(a_folder);
  // Not in a block of its own: it is still alive at the last listing, so the failed Commit itself
  // has to remove the staging file, not the destructor.
  os::ReplacementFile onto_folder(a_folder);
  onto_folder.Write(Bytes("x"));
  try {
    onto_folder.Commit();
    FAIL() << "a file replaced a folder";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), a_folder);  // the name the player knows, not the staging file's
  }
  EXPECT_EQ(others(), std::vector<std::string>{"sub"});
  EXPECT_TRUE(os::FolderExists(a_folder));
}

// Every staging name taken: the replacement fails with the "exists" error, naming the target.
TEST(ReplacementFileIo, AllStagingNamesTakenFailsNamingTheTarget) {
  TempFolder folder;
  // Takes attempts 0 to kStagingAttempts - 1. Folders serve as well as files, since a name is
  // taken whatever stands there.
  for (int attempt = 0; attempt < os::kStagingAttempts; ++attempt)
    os::CreateFolder(folder.File(os::StagingName(os::StagingToken(), attempt)));
  try {
    // The staging file is made in the constructor, so the failure comes before any Write or
    // Commit.
    os::ReplacementFile file(folder.File(u"t.dat"));
    FAIL() << "staged over a taken name";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), folder.File(u"t.dat"));
    EXPECT_EQ(error.Code(), os::kNameTaken);
  }
}

// A missing name is an answer here, not an error: KindOfPath returns Missing and the probe returns
// normally.
TEST(FileIo, KindOfPathAndProbeTellWhatStandsThere) {
  TempFolder folder;
  os::WriteWholeFile(folder.File(u"f"), "x");
  os::CreateFolder(folder.File(u"d"));
  EXPECT_EQ(os::KindOfPath(folder.File(u"f")), os::PathKind::File);
  EXPECT_EQ(os::KindOfPath(folder.File(u"d")), os::PathKind::Folder);
  EXPECT_EQ(os::KindOfPath(folder.File(u"none")), os::PathKind::Missing);
  EXPECT_NO_THROW(os::ProbeReplaceable(folder.File(u"f")));
  EXPECT_NO_THROW(os::ProbeReplaceable(folder.File(u"none")));  // nothing to be held
  EXPECT_EQ(os::ReadWholeFile(folder.File(u"f")), "x");         // probed, not changed
}

TEST(FileIo, RemoveFileRemovesOneFileAndFailsWhenItIsMissing) {
  TempFolder folder;
  std::filesystem::create_directory(std::filesystem::path(folder.Path()) / "sub");
  const std::u16string path = folder.Path() + u"sub\\x.txt";
  os::WriteWholeFile(path, "x");
  os::RemoveFile(path);
  EXPECT_FALSE(os::FileExists(path));
  EXPECT_TRUE(os::FolderExists(folder.Path() + u"sub"));
  // A second removal throws, so a caller that accepts a missing file must handle the error.
  EXPECT_THROW(os::RemoveFile(path), os::SystemError);
}

TEST(FileIo, MovedHandleKeepsTheFileOpen) {
  TempFolder folder;
  const std::u16string path = folder.File(u"moved.txt");
  os::FileHandle first(path, os::FileOpen::CreateTruncate, os::FileShare::Read);
  // Both handles are destroyed at the end of the test, so the move must leave the first without
  // the file. Closing the second before reading back ends the write access first.
  os::FileHandle second = std::move(first);
  second.Write(Bytes("moved"));
  second.Close();
  second.Close();  // closing twice is harmless
  EXPECT_EQ(os::ReadWholeFile(path), "moved");
}

}  // namespace

namespace {

TEST(FolderIo, CreatesOneLevelAndTellsFoldersFromFiles) {
  TempFolder folder;
  const std::u16string sub = folder.File(u"sub dir \u00E4");
  EXPECT_FALSE(os::FolderExists(sub));
  os::CreateFolder(sub);
  EXPECT_TRUE(os::FolderExists(sub));
  os::WriteWholeFile(sub + u"\\file.txt", "x");
  EXPECT_FALSE(os::FolderExists(sub + u"\\file.txt"));
  EXPECT_THROW(os::CreateFolder(sub), os::SystemError);  // already there
  try {
    os::CreateFolder(folder.File(u"missing\\child"));
    FAIL() << "created a folder under a missing parent";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), folder.File(u"missing\\child"));
    // The code differs by system, ERROR_PATH_NOT_FOUND (3) on Windows and ENOENT (2) elsewhere, so
    // the check asks for any nonzero value.
    EXPECT_NE(error.Code(), 0u);
  }
}

}  // namespace
