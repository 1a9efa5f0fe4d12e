#include "app/launcher_log.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LauncherLog, LinesCarryTheTimeAndThePreviousRunIsKept) {
  TempFolder folder;
  {
    LauncherLog log(folder.Path());
    ASSERT_TRUE(log.Open());
    log.Line(u"first run");
  }
  {
    LauncherLog log(folder.Path());
    log.Line(u"box \"Error\": two\nlines");
  }
  const std::string kept = ReadFile(std::filesystem::path(folder.Path()) / "launcher.log.1");
  const std::string now = ReadFile(std::filesystem::path(folder.Path()) / "launcher.log");
  EXPECT_NE(kept.find("] first run\r\n"), std::string::npos) << kept;
  EXPECT_EQ(now.substr(0, 2), "[ ");
  EXPECT_NE(now.find("] box \"Error\": two\\nlines\r\n"), std::string::npos) << now;
}

// Each start moves the earlier logs one place down: the folder keeps the last three runs, and
// a fourth start drops the oldest.
TEST(LauncherLog, TheLastThreeRunsAreKept) {
  TempFolder folder;
  const std::filesystem::path here(folder.Path());
  for (const char16_t* run : {u"run 1", u"run 2", u"run 3", u"run 4"}) {
    LauncherLog log(folder.Path());
    ASSERT_TRUE(log.Open());
    log.Line(run);
  }
  const struct {
    const char* name;
    const char* run;
  } kept[] = {{"launcher.log", "] run 4\r\n"},
              {"launcher.log.1", "] run 3\r\n"},
              {"launcher.log.2", "] run 2\r\n"}};
  for (const auto& k : kept) {
    const std::string text = ReadFile(here / k.name);
    EXPECT_NE(text.find(k.run), std::string::npos) << k.name << ": " << text;
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(here))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"launcher.log", "launcher.log.1", "launcher.log.2"}));
}

// What stands under the logs' names can keep them from moving: the launcher starts all the same,
// with this run's log wherever it can make one, and leaves what it could not move alone.
TEST(LauncherLog, ALogThatCannotBeRotatedDoesNotStopTheLauncher) {
  const struct {
    const char* what;
    std::vector<const char*> folders;  // non-empty folders under these names
    bool logged;                       // this run has its launcher.log
  } cases[] = {
      {"the older names are folders", {"launcher.log.1", "launcher.log.2"}, true},
      {"every name is a folder", {"launcher.log", "launcher.log.1", "launcher.log.2"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::filesystem::path here(folder.Path());
    std::ofstream(here / "launcher.log", std::ios::binary) << "previous run\r\n";
    for (const char* name : c.folders) {
      std::filesystem::remove(here / name);
      std::filesystem::create_directory(here / name);
      std::ofstream(here / name / "kept") << "kept";
    }
    {
      LauncherLog log(folder.Path());
      EXPECT_EQ(log.Open(), c.logged);
      log.Line(u"this run");
    }
    for (const char* name : c.folders) EXPECT_EQ(ReadFile(here / name / "kept"), "kept") << name;
    if (c.logged) {
      EXPECT_NE(ReadFile(here / "launcher.log").find("] this run\r\n"), std::string::npos);
    }
  }
  // A folder that is not there: no log, and lines go nowhere.
  LauncherLog nowhere(u"/nonexistent-launcher-folder/");
  EXPECT_FALSE(nowhere.Open());
  nowhere.Line(u"lost");
}

// Links planted under the log's names are moved or replaced: what they point to stays untouched.
TEST(LauncherLog, LinksUnderItsNamesAreNeverWrittenThrough) {
  TempFolder folder, outside;
  const std::filesystem::path here(folder.Path()),
      victim = std::filesystem::path(outside.Path()) / "v";
  for (const char* name : {"launcher.log", "launcher.log.1", "launcher.log.2"}) {
    SCOPED_TRACE(name);
    for (const char* kept : {"launcher.log", "launcher.log.1", "launcher.log.2"})
      std::filesystem::remove(here / kept);
    std::ofstream(victim) << "not a log";
    std::filesystem::create_symlink(victim, here / name);
    {
      LauncherLog log(folder.Path());
      ASSERT_TRUE(log.Open());
      log.Line(u"run");
    }
    { LauncherLog again(folder.Path()); }
    { LauncherLog third(folder.Path()); }
    EXPECT_EQ(ReadFile(victim), "not a log");
    EXPECT_FALSE(std::filesystem::is_symlink(here / "launcher.log"));
  }
}

}  // namespace
