#include "os/folder_handle.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "os/file.h"
#include "os/system_error.h"
#include "support/folder_link.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

void WriteNewFile(const os::FolderHandle& folder, std::u16string_view name,
                  std::string_view content) {
  os::FileHandle file = folder.CreateNewFile(name, std::u16string(name));
  file.Write(Bytes(content));
  file.Close();
}

// The error code of the call, or nothing when it succeeds.
template <typename Call>
std::optional<uint32_t> ErrorOf(Call call) {
  try {
    call();
  } catch (const os::SystemError& error) {
    return error.Code();
  }
  return std::nullopt;
}

std::u16string PathText(const fs::path& path) { return path.u16string(); }

TEST(FolderHandle, MakesRenamesAndRemovesFilesInTheOpenFolder) {
  TempFolder game;
  const os::FolderHandle folder(game.Path());
  folder.CreateChild(u"sub", u"sub");
  EXPECT_EQ(folder.KindOf(u"sub"), os::PathKind::Folder);
  EXPECT_TRUE(ErrorOf([&] { folder.CreateChild(u"sub", u"sub"); }));  // taken

  const os::FolderHandle sub = folder.OpenChild(u"sub", u"sub");
  const std::u16string data = game.File(u"sub/data \u00E4.dat");
  WriteNewFile(sub, u"a.tmp", "the first and longer content");
  sub.RenameReplacing(u"a.tmp", u"data \u00E4.dat", data);  // nothing there yet
  WriteNewFile(sub, u"a.tmp", "2nd");
  sub.RenameReplacing(u"a.tmp", u"data \u00E4.dat", data);  // over the longer one
  EXPECT_EQ(os::ReadWholeFile(data), "2nd");
  EXPECT_EQ(sub.KindOf(u"a.tmp"), os::PathKind::Missing);

  EXPECT_NO_THROW(sub.ProbeReplaceable(u"data \u00E4.dat", data));
  EXPECT_NO_THROW(sub.ProbeReplaceable(u"none", u"none"));  // nothing to be held
  EXPECT_EQ(os::ReadWholeFile(data), "2nd");                // probed, not changed
  try {
    sub.RenameReplacing(u"a.tmp", u"data \u00E4.dat", data);
    FAIL() << "renamed a missing file";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), data);
    EXPECT_EQ(error.Code(), 2u);  // ENOENT and ERROR_FILE_NOT_FOUND are both 2
  }

  sub.RemoveFileQuietly(u"data \u00E4.dat");
  sub.RemoveFileQuietly(u"data \u00E4.dat");  // gone already: nothing to report
  EXPECT_TRUE(fs::is_empty(fs::path(game.Path()) / "sub"));
}

// More names than one listing query returns at once (the buffer holds about 150 of these), in
// two letter cases: exactly the names that begin with the prefix, up to the limit.
TEST(FolderHandle, NamesStartingWithListsExactlyThePrefixedNamesUpToTheLimit) {
  TempFolder game;
  const os::FolderHandle folder(game.Path());
  std::vector<std::u16string> expected;
  for (int i = 0; i < 400; ++i) {
    const std::string number = std::to_string(i);
    const std::u16string name =
        u"~download.ab.p" + std::u16string(number.begin(), number.end()) + u".tmp";
    WriteNewFile(folder, name, "x");
    expected.push_back(name);
  }
  WriteNewFile(folder, u"~DOWNLOAD.ab.p999.tmp", "other case");
  WriteNewFile(folder, u"~download.cd.p1.tmp", "other prefix");

  std::vector<std::u16string> names = folder.NamesStartingWith(u"~download.ab.p", 1000);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(folder.NamesStartingWith(u"~download.ab.p", 10).size(), 10u);
  EXPECT_TRUE(folder.NamesStartingWith(u"~download.zz", 1000).empty());
  EXPECT_TRUE(folder.NamesStartingWith(u"sub\\x", 1000).empty());  // not one name
}

TEST(FolderHandle, OpenChildRefusesALinkAndNamesWhatItCannotOpen) {
  TempFolder game, outside;
  const fs::path root(game.Path());
  fs::create_directory(root / "real");
  std::ofstream(root / "file") << "x";
  const TestLink link(root / "link", fs::path(outside.Path()));
  const os::FolderHandle folder(game.Path());

  struct Case {
    const char16_t* name;
    std::optional<uint32_t> code;  // nothing: the system's own error, which differs
  };
  const Case cases[] = {
      {u"link", os::kLinkRefused},
      {u"missing", 2u},
      {u"file", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.name).string());
    try {
      folder.OpenChild(c.name, u"the path");
      FAIL() << "opened";
    } catch (const os::SystemError& error) {
      EXPECT_EQ(error.Object(), u"the path");
      if (c.code) {
        EXPECT_EQ(error.Code(), *c.code);
      }
    }
  }
  EXPECT_NO_THROW(folder.OpenChild(u"real", u"real"));

  // Opening a folder by its path follows a link: the caller trusts that path.
  const os::FolderHandle through_link(PathText(root / "link"));
  WriteNewFile(through_link, u"made.txt", "x");
  EXPECT_TRUE(fs::exists(fs::path(outside.Path()) / "made.txt"));
  EXPECT_EQ(ErrorOf([&] { const os::FolderHandle missing(PathText(root / "missing")); }), 2u);
}

TEST(FolderHandle, CreateNewFileRefusesEveryTakenNameAndNeverWritesThroughALink) {
  TempFolder game, outside;
  const fs::path root(game.Path()), away(outside.Path());
  std::ofstream(away / "victim") << "not the game's";
  std::ofstream(root / "file") << "the game's";
  fs::create_directory(root / "folder");
  const TestLink file_link(root / "file-link", away / "victim");
  const TestLink folder_link(root / "folder-link", away);
  const TestLink dangling(root / "dangling", away / "none");
  const os::FolderHandle folder(game.Path());

  for (const char16_t* name : {u"file", u"folder", u"file-link", u"folder-link", u"dangling"}) {
    SCOPED_TRACE(fs::path(name).string());
    try {
      folder.CreateNewFile(name, u"the path").Write(Bytes("new"));
      FAIL() << "made a file over a taken name";
    } catch (const os::SystemError& error) {
      EXPECT_EQ(error.Object(), u"the path");
      EXPECT_EQ(error.Code(), os::kNameTaken);
    }
  }
  EXPECT_EQ(os::ReadWholeFile(PathText(away / "victim")), "not the game's");
  EXPECT_EQ(os::ReadWholeFile(PathText(root / "file")), "the game's");
  EXPECT_FALSE(fs::exists(away / "none"));
  EXPECT_TRUE(fs::is_empty(root / "folder"));
}

// The move replaces a link at the target name itself: its target keeps its content, and a
// dangling link's target is not made.
TEST(FolderHandle, RenameReplacingReplacesALinkNotItsTarget) {
  TempFolder game, outside;
  const fs::path root(game.Path()), away(outside.Path());
  std::ofstream(away / "victim") << "not the game's";
  const os::FolderHandle folder(game.Path());

  for (const char* target : {"victim", "none"}) {
    SCOPED_TRACE(target);
    const TestLink link(root / "data.dat", away / target);
    EXPECT_NO_THROW(folder.ProbeReplaceable(u"data.dat", u"data.dat"));  // replaced, not written
    WriteNewFile(folder, u"new.tmp", "the game's new file");
    folder.RenameReplacing(u"new.tmp", u"data.dat", u"data.dat");
    EXPECT_EQ(os::ReadWholeFile(PathText(root / "data.dat")), "the game's new file");
    EXPECT_EQ(os::ReadWholeFile(PathText(away / "victim")), "not the game's");
    EXPECT_FALSE(fs::exists(away / "none"));
    folder.RemoveFileQuietly(u"data.dat");
  }
}

// The folder a long download writes into is opened once; moving it away and putting a link to
// another folder in its place must not lead anything there. Wine renames and removes by the
// name it noted for the folder, which now leads through the link: there the move is refused
// and the file stays where it was written. With a file of the staging name waiting at the
// link's end, that name-based move or removal would act on it. The file may be made before the
// swap, as a delivery's staging file is: under Wine a move through the handle that made it
// would take the name it was made by, through the link, so the move opens the file by its name
// again, and the name that handle has shows where the file really is.
TEST(FolderHandle, AFolderSwappedForALinkKeepsTheWritesOfTheOpenedFolder) {
  for (const bool made_before_the_swap : {false, true}) {
    for (const bool bait : {false, true}) {
      SCOPED_TRACE(made_before_the_swap ? "made before the swap" : "made after the swap");
      SCOPED_TRACE(bait ? "a file of the staging name outside" : "nothing outside");
      TempFolder game, outside;
      const fs::path root(game.Path()), away(outside.Path());
      if (bait) std::ofstream(away / "x.tmp") << "outside";
      fs::create_directory(root / "sub");
      const os::FolderHandle folder(game.Path());
      const os::FolderHandle sub = folder.OpenChild(u"sub", u"sub");

      if (made_before_the_swap) WriteNewFile(sub, u"x.tmp", "the game's");
      fs::rename(root / "sub", root / "moved");
      const TestLink swapped(root / "sub", away);
      if (!made_before_the_swap) WriteNewFile(sub, u"x.tmp", "the game's");
      const std::optional<uint32_t> refused =
          ErrorOf([&] { sub.RenameReplacing(u"x.tmp", u"x.txt", u"sub\\x.txt"); });
      sub.RemoveFileQuietly(u"x.tmp");

      EXPECT_FALSE(fs::exists(away / "x.txt"));
      EXPECT_EQ(fs::exists(away / "x.tmp"), bait);
      if (bait) {
        EXPECT_EQ(os::ReadWholeFile(PathText(away / "x.tmp")), "outside");
      }
      const fs::path kept = root / "moved" / (refused ? "x.tmp" : "x.txt");
      ASSERT_TRUE(fs::exists(kept)) << kept;
      EXPECT_EQ(os::ReadWholeFile(PathText(kept)), "the game's");
      if (refused) {
        EXPECT_EQ(*refused, os::kLinkRefused);
      }
      EXPECT_EQ(folder.KindOf(u"sub"), os::PathKind::Link);
      EXPECT_EQ(ErrorOf([&] { folder.OpenChild(u"sub", u"sub"); }), os::kLinkRefused);
    }
  }
}

TEST(FolderHandle, KindOfTellsWhatStandsAtANameWithoutFollowingALink) {
  TempFolder game, outside;
  const fs::path root(game.Path());
  std::ofstream(root / "file") << "x";
  fs::create_directory(root / "folder");
  const TestLink link(root / "link", fs::path(outside.Path()));
  const os::FolderHandle folder(game.Path());

  const std::pair<const char16_t*, os::PathKind> cases[] = {
      {u"file", os::PathKind::File},
      {u"folder", os::PathKind::Folder},
      {u"link", os::PathKind::Link},
      {u"missing", os::PathKind::Missing},
  };
  for (const auto& [name, kind] : cases) {
    EXPECT_EQ(folder.KindOf(name), kind) << fs::path(name).string();
  }
}

#ifdef _WIN32
// A program that holds the file without sharing write or delete access makes the probe throw
// its sharing violation; one that shares them does not.
TEST(FolderHandle, ProbeReplaceableReportsAHolderThatDeniesSharing) {
  TempFolder game;
  std::ofstream(fs::path(game.Path()) / "held.dat") << "held";
  const os::FolderHandle folder(game.Path());
  const std::pair<os::FileShare, std::optional<uint32_t>> cases[] = {
      {os::FileShare::Read, 32u},  // ERROR_SHARING_VIOLATION
      {os::FileShare::Read | os::FileShare::Write | os::FileShare::Delete, std::nullopt},
  };
  for (const auto& [share, code] : cases) {
    const os::FileHandle holder(game.File(u"held.dat"), os::FileOpen::ExistingForReading, share);
    EXPECT_EQ(ErrorOf([&] { folder.ProbeReplaceable(u"held.dat", u"held.dat"); }), code);
  }
  EXPECT_EQ(os::ReadWholeFile(game.File(u"held.dat")), "held");
}
#endif

}  // namespace
