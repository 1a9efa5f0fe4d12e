// The launcher replacing itself: whole runs of the worker into a temporary game folder against a
// loopback server whose manifest names this test program as the launcher's own file.
#include "core/self_update.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "core/launcher_folder.h"
#include "os/module_folder.h"
#include "os/unicode.h"
#include "support/client_fixture.h"
#include "support/current_folder.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "support/worker_harness.h"
#include "toolkit/log.h"

namespace {

const std::string kOwnName = "unit_tests";  // this program's file name
const ClientFile kClientFile{"a.txt", "client file"};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string OwnContent() { return ReadFile(std::filesystem::path(os::ModulePath())); }

// A manifest whose self entry names `path` with the digest of `content`, followed by one client
// file, and the routes that serve the self entry's stream (or `self_route`) and the batch.
std::string Routes(const std::string& path, const std::string& content,
                   const std::string& self_route = "") {
  const std::string stream = Compressed(content);  // its size is listed whatever is served
  std::string manifest = ManifestOf({kClientFile});
  const std::string self = "\r\n  <self path=\"" + XmlEscaped(path) + "\" size=\"" +
                           std::to_string(stream.size()) + "\" hash=\"" + Md5Hex(content) + "\"/>";
  manifest.insert(manifest.find("<files>") + 7, self);
  const std::string route =
      self_route.empty() ? R"({"body_hex": ")" + Hex(stream) + R"("})" : self_route;
  return R"({"/files.xml": {"body_hex": ")" + Hex(manifest) + R"("}, ")" +
         JsonEscaped(StreamRoute(path)) + R"(": )" + route +
         R"(, "/download.php": {"body_hex": ")" + Hex(Compressed(kClientFile.content)) + R"("}})";
}

class SelfUpdating : public testing::Test {
 protected:
  SelfUpdating() : here(std::filesystem::path(game.Path())) { SetLauncherFolder(game.Path()); }
  ~SelfUpdating() override { SetLauncherFolder(u""); }

  void Run(const TestServer& server) {
    window.statuses.clear();
    auto worker = MakeThread<TDownloaderThread>(true, window.stored, window,
                                                window.Settings(Utf16(server.BaseUrl())));
    RunToEnd(app, *worker);
    replaced = worker->ReplacedItself();
    statuses = window.statuses;
    requests = server.Requests().size();
  }

  bool ShowedStatus(int key) const {
    for (const auto& [tag, text] : statuses) {
      if (tag == key) return true;
    }
    return false;
  }

  // The script this process would leave, line by line.
  std::string Script(const std::vector<std::string>& lines) const {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
  }
  std::string Pid() const { return std::to_string(getpid()); }

  TempFolder game;
  CurrentFolder here;
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
  bool replaced = false;
  std::vector<std::pair<int, std::u16string>> statuses;
  size_t requests = 0;
};

TEST_F(SelfUpdating, ACurrentLauncherAsksForNothingAndTheRunGoesOn) {
  // Never asked for: its stream is not made from this whole program.
  TestServer server(Routes(kOwnName, OwnContent(), R"({"body": "not a stream"})"));
  Run(server);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(requests, 2u);  // the manifest and the client file's batch
  EXPECT_FALSE(ShowedStatus(3));
  for (const auto& [tag, text] : statuses) EXPECT_NE(text, u"Downloading " + Utf16(kOwnName));
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_EQ(ReadFile("a.txt"), kClientFile.content);
  EXPECT_FALSE(std::filesystem::exists("update.bat"));
  EXPECT_TRUE(window.start.Enabled());
}

TEST_F(SelfUpdating, WithoutASelfEntryTheRunOnlyDeliversTheClient) {
  TestServer server(ClientRoutes({kClientFile}, Compressed(kClientFile.content)));
  Run(server);
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_FALSE(ShowedStatus(3));  // an empty self path reaching SelfUpdate would be refused
  EXPECT_EQ(window.status.Tag(), 6);
  EXPECT_FALSE(std::filesystem::exists("update.bat"));
}

TEST_F(SelfUpdating, TheOwnNameIsDownloadedBesideItAndRenamedByTheScript) {
  TestServer server(Routes(kOwnName, "launcher, version B"));
  std::vector<std::u16string> logged;
  SetLogSink([&logged](std::u16string_view line) { logged.emplace_back(line); });
  Run(server);
  SetLogSink(nullptr);
  EXPECT_TRUE(replaced);
  // The support log holds the script as it was written, that it could not start here, and the
  // run's summary: the new launcher is the one file installed.
  ASSERT_EQ(logged.size(), 3u);
  EXPECT_EQ(logged[0], u"self-update script " + game.Path() + u"update.bat: " +
                           os::Utf8ToUtf16(ReadFile("update.bat")));
  EXPECT_EQ(logged[1], u"self-update script not started: this system has no command interpreter");
  EXPECT_TRUE(logged[2].starts_with(u"Summary: 1 file, ")) << os::Utf16ToUtf8(logged[2]);
  EXPECT_TRUE(logged[2].ends_with(u" s, handed over to the self-update"))
      << os::Utf16ToUtf8(logged[2]);
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_EQ(requests, 2u);  // the manifest and the new launcher: no client file yet
  EXPECT_EQ(ReadFile(kOwnName + ".new"), "launcher, version B");
  EXPECT_FALSE(std::filesystem::exists(kOwnName));
  EXPECT_FALSE(std::filesystem::exists("a.txt"));
  EXPECT_EQ(ReadFile("update.bat"), Script({"@echo off", "chcp 65001", "taskkill /PID " + Pid(),
                                            "ping 127.0.0.1 -n 3 > nul", "del \"unit_tests\"",
                                            "ren \"unit_tests.new\" \"unit_tests\"",
                                            "start \"\" \"unit_tests\"", "del update.bat"}));
  EXPECT_EQ(window.status.Tag(), -4);
  EXPECT_EQ(window.status.Caption(), u"Downloading unit_tests");
  EXPECT_FALSE(window.start.Enabled());  // no end steps: the launcher is ending
  EXPECT_FALSE(window.check.Enabled());
}

// Links planted as the download target and as the script are replaced, never written through.
TEST_F(SelfUpdating, LinksUnderTheNewLaunchersAndTheScriptsNamesAreReplaced) {
  TempFolder outside;
  const std::filesystem::path victim = std::filesystem::path(outside.Path()) / "system.dll";
  std::ofstream(victim) << "a system file";
  std::filesystem::create_symlink(victim, kOwnName + ".new");
  std::filesystem::create_symlink(victim, "update.bat");
  TestServer server(Routes(kOwnName, "launcher, version B"));
  Run(server);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(ReadFile(victim), "a system file");
  EXPECT_FALSE(std::filesystem::is_symlink(kOwnName + ".new"));
  EXPECT_EQ(ReadFile(kOwnName + ".new"), "launcher, version B");
  EXPECT_FALSE(std::filesystem::is_symlink("update.bat"));
  EXPECT_NE(ReadFile("update.bat").find("ren \"unit_tests.new\""), std::string::npos);
}

TEST_F(SelfUpdating, AnotherNameIsDownloadedStraightToItAndStartedInsteadOfTheOldFile) {
  const std::string path = "\xC5\x81\xC3\xB3\x64\xC5\xBA (x86) & launcher.exe";  // Łódź
  TestServer server(Routes(path, "launcher, version B"));
  Run(server);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(ReadFile(std::filesystem::u8path(path)), "launcher, version B");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path + ".new")));
  // UTF-8 without a byte-order mark, and no ren line.
  EXPECT_EQ(ReadFile("update.bat"), Script({"@echo off", "chcp 65001", "taskkill /PID " + Pid(),
                                            "ping 127.0.0.1 -n 3 > nul", "del \"unit_tests\"",
                                            "start \"\" \"" + path + "\"", "del update.bat"}));
}

TEST_F(SelfUpdating, APathThatCouldChangeTheScriptIsRefusedWithoutARequest) {
  for (const std::string path : {"launcher\".exe", "100%.exe", "..\\launcher.exe"}) {
    ScriptedDialogs boxes;
    WorkerWindow case_window;
    TestServer server(Routes(path, "launcher, version B"));
    auto worker = MakeThread<TDownloaderThread>(true, case_window.stored, case_window,
                                                case_window.Settings(Utf16(server.BaseUrl())));
    RunToEnd(app, *worker);
    EXPECT_EQ(server.Requests().size(), 1u) << path;  // the manifest only
    ASSERT_EQ(boxes.Boxes().size(), 1u) << path;
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Unable to download...");
    EXPECT_EQ(boxes.Boxes()[0].text, Utf16(path));
    EXPECT_EQ(case_window.status.Caption(), u"Could not update files");
    EXPECT_EQ(case_window.status.Tag(), 3);
    EXPECT_FALSE(worker->ReplacedItself());
    EXPECT_FALSE(std::filesystem::exists("update.bat")) << path;
  }
}

struct FailedDownload {
  const char* name;
  std::string route;            // what the server answers for the new launcher
  std::u16string firstCaption;  // a box shown before the failure's own, if any
  std::u16string cause;         // the sentence the failure's box ends with, if any
};

class FailedDownloads : public SelfUpdating, public testing::WithParamInterface<FailedDownload> {};

TEST_P(FailedDownloads, LeaveTheOldLauncherRunningWithBothButtonsEnabled) {
  TestServer server(Routes(kOwnName, "launcher, version B", GetParam().route));
  Run(server);
  EXPECT_FALSE(replaced);
  const auto boxes = dialogs.Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().caption, u"Unable to download...");
  EXPECT_EQ(boxes.back().text, Utf16(kOwnName) + GetParam().cause);
  ASSERT_EQ(boxes.size(), GetParam().firstCaption.empty() ? 1u : 2u);
  if (!GetParam().firstCaption.empty()) {
    EXPECT_EQ(boxes[0].text, GetParam().firstCaption);
  }
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_TRUE(window.start.Enabled());
  EXPECT_TRUE(window.check.Enabled());
  EXPECT_FALSE(std::filesystem::exists("update.bat"));
  EXPECT_FALSE(std::filesystem::exists(kOwnName + ".new"));  // nothing a later run could take
  EXPECT_FALSE(std::filesystem::exists("a.txt"));  // the run ends without checking the client
}

const std::string kStreamB = Compressed("launcher, version B");

INSTANTIATE_TEST_SUITE_P(
    Replies, FailedDownloads,
    testing::Values(
        FailedDownload{"not_found", R"({"status": 404, "body": "Not here"})", u"",
                       u"\n\nThe server answered with an error (404). Please try again later."},
        FailedDownload{
            "stream_cut_short",
            R"({"body_hex": ")" + Hex(kStreamB.substr(0, kStreamB.size() - 10)) + R"("})", u"",
            u""},
        FailedDownload{"other_content", R"({"body_hex": ")" + Hex(Compressed("tampered")) + R"("})",
                       u"Hashes mismatch!", u""},
        // Cut off once it has taken the entry's size, before its digest could be compared.
        FailedDownload{
            "stream_longer_than_its_size",
            R"({"body_hex": ")" + Hex(Compressed("launcher, version B, and more")) + R"("})", u"",
            u""},
        FailedDownload{"connection_closed",
                       R"({"headers": [["Content-Length", ")" + std::to_string(kStreamB.size()) +
                           R"("]], "stop_after": 20, "body_hex": ")" + Hex(kStreamB) + R"("})",
                       u"", u""}),
    [](const testing::TestParamInfo<FailedDownload>& param_info) {
      return std::string(param_info.param.name);
    });

// A self entry may come without a size; its stream is still bounded, by the limits' unsized
// stream bytes: a longer one is cut off as broken and nothing is installed.
TEST_F(SelfUpdating, AStreamWithoutASizeIsCutOffAtTheLimit) {
  std::string routes = Routes(kOwnName, "launcher, version B");
  const std::string sized = "size=\"" + std::to_string(kStreamB.size()) + "\"";
  ASSERT_NE(routes.find(Hex(sized)), std::string::npos);
  routes.replace(routes.find(Hex(sized)), Hex(sized).size(), Hex(std::string(sized.size(), ' ')));
  TestServer server(routes);
  for (const size_t limit : {kStreamB.size() - 1, kStreamB.size()}) {
    SCOPED_TRACE(limit);
    DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
    settings.limits.unsizedStreamBytes = limit;
    auto worker = MakeThread<TDownloaderThread>(true, window.stored, window, settings);
    RunToEnd(app, *worker);
    EXPECT_EQ(worker->ReplacedItself(), limit == kStreamB.size());
    EXPECT_EQ(std::filesystem::exists(kOwnName + ".new"), limit == kStreamB.size());
  }
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"Unable to download...");
}

TEST(SafeSelfPath, AcceptsNamesAndSubfoldersAndRefusesWhatBatchCommandsWouldRead) {
  for (const char16_t* path : {u"launcher.exe", u"bin\\launcher.exe", u"a (x86) & b^c.exe",
                               u"\u0141\u00f3d\u017a.exe", u"..a.exe", u"a..b\\c.exe"}) {
    EXPECT_TRUE(IsSafeSelfPath(path)) << testing::PrintToString(std::u16string(path));
  }
  for (const char16_t* path : {u"",
                               u"a\"b.exe",
                               u"100%.exe",
                               u"%TEMP%\\x.exe",
                               u"wow!.exe",
                               u"a\tb.exe",
                               u"a\rb.exe",
                               u"a\x7f.exe",
                               u"a\u0085.exe",
                               u"..\\x.exe",
                               u"bin\\..\\..\\x.exe",
                               u"bin\\.. \\x.exe",
                               u"C:\\x.exe",
                               u"C:x.exe",
                               u"\\x.exe",
                               u"/x.exe",
                               u"\\\\server\\share\\x.exe",
                               u"NUL.exe",
                               u"bin\\con\\x.exe",
                               u"a..\\b.exe",
                               u"launcher.exe.",
                               u"launcher.exe "}) {
    EXPECT_FALSE(IsSafeSelfPath(path)) << testing::PrintToString(std::u16string(path));
  }
}

}  // namespace
