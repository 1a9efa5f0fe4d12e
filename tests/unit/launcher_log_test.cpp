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

}  // namespace
