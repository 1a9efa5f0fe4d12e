#include "app/launcher_log.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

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

// Links planted under the log's names are moved or replaced: what they point to stays untouched.
TEST(LauncherLog, LinksUnderItsNamesAreNeverWrittenThrough) {
  TempFolder folder, outside;
  const std::filesystem::path here(folder.Path()),
      victim = std::filesystem::path(outside.Path()) / "v";
  for (const char* name : {"launcher.log", "launcher.log.1"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(here / "launcher.log");
    std::filesystem::remove(here / "launcher.log.1");
    std::ofstream(victim) << "not a log";
    std::filesystem::create_symlink(victim, here / name);
    {
      LauncherLog log(folder.Path());
      ASSERT_TRUE(log.Open());
      log.Line(u"run");
    }
    { LauncherLog again(folder.Path()); }
    EXPECT_EQ(ReadFile(victim), "not a log");
    EXPECT_FALSE(std::filesystem::is_symlink(here / "launcher.log"));
  }
}

}  // namespace
