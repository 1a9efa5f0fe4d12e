// Whole update runs of the worker into a temporary game folder, against a loopback server
// whose replies the test scripts (the manifest, static streams, download.php batches).
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "core/delivery.h"
#include "core/launcher_folder.h"
#include "core/run_context.h"
#include "core/run_steps.h"
#include "core/staged_files.h"
#include "core/stored_timestamp.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "os/replacement_file.h"
#include "os/unicode.h"
#include "support/client_fixture.h"
#include "support/current_folder.h"
#include "support/log_recorder.h"
#include "support/signing_keys.h"
#include "support/staging_files.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "support/watchdog.h"
#include "support/worker_harness.h"

namespace {

std::string Content(size_t length, int seed) {
  std::string content(length, '\0');
  for (size_t i = 0; i < length; ++i) content[i] = static_cast<char>((i * 31 + seed) % 253);
  return content;
}

std::filesystem::path OnDisk(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return std::filesystem::u8path(native);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Streams(const std::vector<ClientFile>& files) {
  std::string body;
  for (const ClientFile& f : files) body += Compressed(f.content);
  return body;
}

// The request lists of the batches the server received, decoded from their form bodies.
std::vector<std::string> BatchLists(const TestServer& server) {
  std::vector<std::string> lists;
  for (const std::string& line : server.Requests()) {
    if (line.find("\"path\": \"/download.php\"") == std::string::npos) continue;
    const size_t start = line.find("\"body_hex\": \"") + 13;
    const std::string hex = line.substr(start, line.find('"', start) - start);
    std::string body;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      body += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    EXPECT_EQ(body.substr(0, 6), "files=");
    int length = 0;
    char* raw = curl_easy_unescape(nullptr, body.c_str() + 6, 0, &length);
    std::string compressed(raw, static_cast<size_t>(length));
    curl_free(raw);
    std::string list(1 << 16, '\0');
    unsigned list_length = static_cast<unsigned>(list.size());
    EXPECT_EQ(BZ2_bzBuffToBuffDecompress(list.data(), &list_length, compressed.data(),
                                         static_cast<unsigned>(compressed.size()), 0, 0),
              BZ_OK);
    list.resize(list_length);
    lists.push_back(list);
  }
  return lists;
}

// A loopback port nothing listens on: bound once to learn a free one, then closed.
int ClosedPort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);
  return ntohs(address.sin_port);
}

// The sentences the English boxes end with, by their cause.
const std::u16string kUnreachableSentence =
    u"\n\nThe server could not be reached. Check your internet connection, then press CHECK or "
    u"start the launcher again.";
const std::u16string kServerError500Sentence =
    u"\n\nThe server answered with an error (500). Please try again later.";
const std::u16string kRefusedListSentence =
    u"\n\nThe launcher refused the update list: the problem is on the game server's side, not on "
    u"your computer. Please try again later.";

size_t CountRequests(const TestServer& server, const std::string& path) {
  size_t count = 0;
  for (const std::string& line : server.Requests()) {
    if (line.find("\"path\": \"" + path + "\"") != std::string::npos) ++count;
  }
  return count;
}

class DeliveryRun : public testing::Test {
 protected:
  DeliveryRun() : here(std::filesystem::path(game.Path())) { SetLauncherFolder(game.Path()); }
  ~DeliveryRun() override { SetLauncherFolder(u""); }

  // One run of the worker as the launcher starts it.
  void Run(const TestServer& server, bool full_check = false,
           uint32_t connections = DownloadSettings::kDefaultConnections) {
    DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
    settings.fullCheck = full_check;
    settings.connections = connections;
    if (adjust) adjust(settings);
    auto worker = MakeThread<TDownloaderThread>(true, window.stored, window, settings);
    RunToEnd(app, *worker);
    exit_code = window.endedWith;
    window.endedWith.reset();
  }

  std::vector<std::u16string> Captions() const {
    std::vector<std::u16string> captions;
    for (const MessageBoxRequest& box : dialogs.Boxes()) captions.push_back(box.caption);
    return captions;
  }

  TempFolder game;
  CurrentFolder here;
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
  std::optional<int> exit_code;
  std::function<void(DownloadSettings&)> adjust;  // of every run's settings
};

TEST_F(DeliveryRun, FirstInstallThenEverythingUpToDate) {
  // In the order of the entry set; the large entry sorts first, so it needs no moving.
  const std::vector<ClientFile> files = {
      {"0large.bin", Content(70'000, 4), 0x40, false, false, LargeFileThreshold + 1},
      {"a.txt", "first file", 0x20},
      {"data\\maps\\deep\\x.dat", Content(200'000, 1), 0x30},
      {"empty.bin", "", 0x10},
      {"\xC5\x81\xC3\xB3\x64\xC5\xBA\\\xC5\xBC\xC3\xB3\xC5\x82w.pak", Content(5000, 2), 0x10},
      {"name with space.txt", "spaced", 0x10},
      {"threshold.bin", Content(3000, 3), 0x10, false, false, LargeFileThreshold},
  };
  const std::vector<ClientFile> batched(files.begin() + 1, files.end());  // the large one alone
  TestServer server(ClientRoutes(files, Streams(batched)));
  Run(server);

  EXPECT_TRUE(dialogs.Boxes().empty()) << testing::PrintToString(Captions());
  for (const ClientFile& f : files) EXPECT_EQ(ReadFile(OnDisk(f.path)), f.content) << f.path;
  EXPECT_EQ(window.status.Caption(), u"Download complete, You may start the game");
  EXPECT_EQ(window.status.Tag(), 6);
  EXPECT_TRUE(window.start.Enabled());
  // A run that brought the client up to date ends with both bars full.
  EXPECT_EQ(window.total.position, window.total.max);
  EXPECT_EQ(window.file.position, window.file.max);
  EXPECT_EQ(CountRequests(server, "/0large.bin.bz2"), 1u);
  EXPECT_EQ(CountRequests(server, "/threshold.bin.bz2"), 0u);
  ASSERT_EQ(BatchLists(server).size(), 1u);
  EXPECT_EQ(BatchLists(server)[0],
            "a.txt.bz2*data\\maps\\deep\\x.dat.bz2*empty.bin.bz2*"
            "\xC5\x81\xC3\xB3\x64\xC5\xBA\\\xC5\xBC\xC3\xB3\xC5\x82w.pak.bz2*"
            "name with space.txt.bz2*threshold.bin.bz2");
  // The newest timestamp of the delivery is stored beside the game executable.
  EXPECT_EQ(window.stored.Bits(), 0x40u);
  EXPECT_EQ(ReadStoredTimestamp(DataFilePath(game.Path(), u"system\\game.exe")).Bits(), 0x40u);
  EXPECT_TRUE(std::filesystem::is_directory("system"));

  // Nothing changed: a quick check finds everything by timestamp and asks for nothing more.
  WorkerWindow second;
  second.stored = window.stored;
  auto again = MakeThread<TDownloaderThread>(true, second.stored, second,
                                             second.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *again);
  EXPECT_EQ(second.status.Caption(), u"All files are up to date, You may start the game");
  EXPECT_EQ(second.status.Tag(), 7);
  EXPECT_EQ(server.Requests().size(), 4u);  // two manifests, one static stream, one batch
}

// The run's steps need no worker thread and no running message loop: on the window thread
// itself, its checkers' calls run while it waits for them, on one connection and on several.
TEST_F(DeliveryRun, TheStepsRunOnTheWindowThreadWithoutItsLoop) {
  const std::vector<ClientFile> files = {
      {"big.bin", Content(40'000, 5), 0x40, false, false, LargeFileThreshold + 1},
      {"a.txt", "a", 0x20},
      {"sub\\b.txt", Content(3000, 6), 0x30}};
  const std::vector<ClientFile> batched(files.begin() + 1, files.end());
  TestServer server(ClientRoutes(files, Streams(batched)));
  for (const uint32_t connections : {1u, 4u}) {
    SCOPED_TRACE(connections);
    WorkerWindow view;
    DownloadSettings settings = view.Settings(Utf16(server.BaseUrl()));
    settings.connections = connections;
    RunContext run(
        settings, view, [] { return os::PerformanceCounter(); }, [] { return false; });
    EXPECT_EQ(RunSteps(run, view.stored).Run(), StepResult::Ended);
    EXPECT_EQ(view.status.Tag(), 6);
    EXPECT_TRUE(view.start.Enabled());
    EXPECT_EQ(view.stored.Bits(), 0x40u);
    for (const ClientFile& f : files) EXPECT_EQ(ReadFile(OnDisk(f.path)), f.content) << f.path;
    for (const ClientFile& f : files) std::filesystem::remove(OnDisk(f.path));
    std::filesystem::remove(OnDisk("system\\data.dat"));
  }
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// Every run ends with one summary line in the support log: the files it installed, the bytes
// of the list and the streams it fetched, and how it ended.
TEST_F(DeliveryRun, EachRunEndsWithOneSummaryLine) {
  const std::vector<ClientFile> files = {{"a.txt", "first file", 0x20}, {"b.txt", "second", 0x30}};
  std::vector<ClientFile> mismatched = files;
  mismatched[1].hash = Md5Hex("something else");
  const std::string streams = Streams(files);
  const std::string list = ManifestOf(files);
  const auto fetched = [&](size_t streamed) {
    return std::to_string(list.size() + streamed) + " B fetched, 0 B resumed, 0 retries, T s, ";
  };
  const struct {
    const char* what;
    bool fresh;  // the game folder is emptied first
    std::string routes;
    std::string summary;
  } cases[] = {
      {"delivered", true, ClientRoutes(files, streams),
       "Summary: 2 files, " + fetched(streams.size()) + "download complete"},
      {"up to date", false, ClientRoutes(files, streams),
       "Summary: 0 files, " + fetched(0) + "all files up to date"},
      {"a digest mismatch", true, ClientRoutes(mismatched, streams),
       "Summary: 1 file, " + fetched(streams.size()) + "update failed"},
      {"no batch reply", true, R"({"/files.xml": {"body_hex": ")" + Hex(list) + R"("}})",
       "Summary: 0 files, " + fetched(0) + "update failed, the launcher ends"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fresh) {
      for (const char* name : {"a.txt", "b.txt", "system/data.dat"}) std::filesystem::remove(name);
      window.stored = Timestamp(0);
    }
    LogRecorder log;
    TestServer server(c.routes);
    Run(server);
    EXPECT_EQ(log.Summaries(), std::vector<std::string>{c.summary});
    EXPECT_TRUE(log.Lines().back().starts_with(u"Summary: "));
  }
}

TEST_F(DeliveryRun, BatchesAreCutOnceTheirSizesExceedTheLimit) {
  std::vector<ClientFile> files;
  for (int i = 0; i < 4; ++i) {
    files.push_back(
        {"f" + std::to_string(i), Content(100, i), 0x10, false, false, LargeFileThreshold});
  }
  TestServer server(R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf(files)) +
                    R"("}, "/download.php": {"bodies_hex": [")" +
                    Hex(Streams({files[0], files[1], files[2]})) + R"(", ")" +
                    Hex(Streams({files[3]})) + R"("]}})");
  // The replies come in turn, so the batches are asked one after the other (on several
  // connections they are cut the same way: the outcome table compares those runs).
  Run(server, false, 1);
  // Two entries at the size limit do not exceed it; the third does and goes with them.
  EXPECT_EQ(BatchLists(server), (std::vector<std::string>{"f0.bz2*f1.bz2*f2.bz2", "f3.bz2"}));
  EXPECT_EQ(window.status.Tag(), 6);
}

// A stream that ends with another digest than the manifest's is shown and the other entries are
// still delivered, but the client is not up to date: the previous file stays, the run ends as
// failed, without ending the launcher, and the stored timestamp stays so that the next start
// checks the file again.
TEST_F(DeliveryRun, ADigestMismatchFailsTheRunAfterTheOtherEntries) {
  const struct {
    std::string prefix;  // each case has files of its own
    int64_t size;        // of the mismatched entry; above the threshold it comes alone
  } cases[] = {{"batch_", -1}, {"alone_", LargeFileThreshold + 1}};
  const std::u16string data_file = DataFilePath(game.Path(), u"system\\game.exe");
  std::filesystem::create_directory("system");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<ClientFile> files = {{c.prefix + "a.txt", "aaa", 0x20, false, false, c.size},
                                     {c.prefix + "b.txt", "bbb", 0x30}};
    files[0].hash = Md5Hex("something else");
    TestServer server(ClientRoutes(files, Streams(c.size < 0 ? files : std::vector{files[1]})));
    WriteStoredTimestamp(data_file, Timestamp(0x08));
    window.stored = Timestamp(0x08);
    std::ofstream(files[0].path, std::ios::binary) << "previous";
    const size_t earlier_boxes = dialogs.Boxes().size();
    Run(server);

    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), earlier_boxes + 1);
    EXPECT_EQ(boxes.back().text, u"Hashes mismatch!");
    EXPECT_EQ(boxes.back().caption, Utf16(files[0].path));
    EXPECT_EQ(ReadFile(files[0].path), "previous");  // the wrong bytes never replace it
    EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(files[1].path), "bbb");
    EXPECT_EQ(window.status.Caption(), u"Could not update files");
    EXPECT_EQ(window.status.Tag(), 3);
    EXPECT_TRUE(window.start.Enabled());
    EXPECT_TRUE(window.check.Enabled());
    EXPECT_FALSE(exit_code.has_value());  // the launcher goes on
    EXPECT_EQ(window.stored.Bits(), 0x08u);
    EXPECT_EQ(ReadStoredTimestamp(data_file).Bits(), 0x08u);

    // The next start's quick check does not trust the file by its timestamp: it is fetched and
    // refused again.
    Run(server);
    ASSERT_EQ(dialogs.Boxes().size(), earlier_boxes + 2);
    EXPECT_EQ(dialogs.Boxes().back().caption, Utf16(files[0].path));
    EXPECT_EQ(window.status.Tag(), 3);
  }
}

struct BatchFailure {
  const char* name;
  std::vector<std::string> replies;  // download.php's answers, in turn
  size_t batches;                    // requests made to download.php
  // Every box of the run, in order, as caption and text; one failure shows one box.
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
};

std::string BatchRoutes(const std::vector<ClientFile>& files,
                        const std::vector<std::string>& replies) {
  std::string bodies;
  for (const std::string& reply : replies)
    bodies += (bodies.empty() ? "\"" : ", \"") + Hex(reply) + "\"";
  return R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf(files)) +
         R"("}, "/download.php": {"bodies_hex": [)" + bodies + "]}}";
}

std::u16string Repeated(std::u16string_view text, size_t count) {
  std::u16string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

class BatchFailures : public DeliveryRun, public testing::WithParamInterface<BatchFailure> {};

const std::vector<ClientFile> kTwoFiles = {{"a.txt", "aaa"}, {"sub\\b.dll", "bbb"}};
const std::u16string kCaseHint = u"\nPath is case-sensitive - try to correct it.";
const std::u16string kUnable = u"Unable to download...";

TEST_P(BatchFailures, EndTheRunWithOneBoxThatSaysWhy) {
  const BatchFailure& failure = GetParam();
  std::filesystem::create_directory("sub");
  for (const ClientFile& f : kTwoFiles) std::ofstream(OnDisk(f.path), std::ios::binary) << "old";
  TestServer server(BatchRoutes(kTwoFiles, failure.replies));
  Run(server);

  // Each file is the previous one or the new one whole, and no staging file is left.
  for (const ClientFile& f : kTwoFiles) {
    const std::string now = ReadFile(OnDisk(f.path));
    EXPECT_TRUE(now == "old" || now == f.content) << f.path << ": " << now;
  }
  EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
  EXPECT_EQ(StagingFilesIn("sub"), std::vector<std::string>{});

  EXPECT_EQ(CountRequests(server, "/download.php"), failure.batches);
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
  for (const MessageBoxRequest& box : dialogs.Boxes()) boxes.emplace_back(box.caption, box.text);
  ASSERT_EQ(boxes.size(), failure.boxes.size());
  for (size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].first, failure.boxes[i].first);
    // An empty text stands for the chunk that a decoder error box shows.
    if (!failure.boxes[i].second.empty()) {
      EXPECT_EQ(boxes[i].second, failure.boxes[i].second);
    }
  }
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_EQ(exit_code, 0);  // a failed delivery ends the launcher
  EXPECT_EQ(window.stored.Bits(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, BatchFailures,
    testing::Values(
        // Not a stream where the first must begin: asked once more from that entry, then shown
        // as the path alone.
        BatchFailure{"missing", {"Missing a.txt.bz2"}, 2, {{kUnable, u"a.txt" + kCaseHint}}},
        // The second stream is missing: the retry starts at it.
        BatchFailure{"missing_second",
                     {Compressed("aaa") + "Missing sub\\b.dll.bz2", "Missing sub\\b.dll.bz2"},
                     2,
                     {{kUnable, u"sub\\b.dll" + kCaseHint}}},
        BatchFailure{
            "other_text", {"Internal error"}, 2, {{kUnable, u"Internal error" + kCaseHint}}},
        // Bytes after the last stream reach a decoder whose stream has ended: its box is the
        // failure's only one.
        BatchFailure{"trailing_bytes", {Streams(kTwoFiles) + "\n"}, 1, {{u"BZ_Error: -2", u""}}},
        // A stream that the decoder cannot read: its box shows the reply's first 64 bytes,
        // escaped where they are no printable ASCII, and no more.
        BatchFailure{
            "broken_stream",
            {std::string("BZh91AY&SY\0\\\n\x7F", 14) + std::string(56, '\xFF') + "never shown"},
            1,
            {{u"BZ_Error: -4",
              u"BZh91AY&SY\\x00\\\\\\x0A\\x7F" + Repeated(u"\\xFF", 50) + u"..."}}},
        // A reply that ends inside a stream never lets the next batch decode into that entry:
        // it is asked again from the cut entry while each reply brings a whole stream, and the
        // box names the entry whose stream was cut.
        BatchFailure{"truncated",
                     {Streams(kTwoFiles).substr(0, Streams(kTwoFiles).size() - 20),
                      Compressed("bbb").substr(0, 20)},
                     2,
                     {{kUnable, u"sub\\b.dll"}}},
        BatchFailure{
            "truncated_first", {Compressed("aaa").substr(0, 20)}, 1, {{kUnable, u"a.txt"}}},
        // No reply at all, after an earlier batch's text: the box names the entry, not the old
        // text.
        BatchFailure{"empty", {""}, 1, {{kUnable, u"a.txt"}}}),
    [](const testing::TestParamInfo<BatchFailure>& param_info) {
      return std::string(param_info.param.name);
    });

// PHP's built-in server drops a request whose reader has not made room for 10 s, as a slow
// window or disk can make it: the batch is asked again from the entry whose stream was cut,
// whether the reply just ended early or the connection broke before its declared length.
TEST_F(DeliveryRun, ABatchCutShortIsAskedAgainFromTheEntryItWasDelivering) {
  const std::vector<ClientFile> files = {{"a.txt", Incompressible(30'000, 3)},
                                         {"sub\\b.dll", Incompressible(10'000, 7)},
                                         {"sub\\c.txt", "ccc"}};
  const std::string whole = Streams(files);
  const std::string rest = Streams({files[1], files[2]});
  const size_t cut = Compressed(files[0].content).size() + 5'000;  // inside b.dll's stream
  const std::string manifest = R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf(files)) +
                               R"("}, "/download.php": {"bodies_hex": [")";
  const struct {
    const char* name;
    std::string routes;
  } cases[] = {
      {"short reply", BatchRoutes(files, {whole.substr(0, cut), rest})},
      {"broken connection", manifest + Hex(whole) + "\", \"" + Hex(rest) +
                                R"("], "declare_length": true, "stop_after": )" +
                                std::to_string(cut) + "}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("sub");
    std::filesystem::remove("a.txt");
    window.stored = Timestamp(0);
    const size_t earlier_boxes = dialogs.Boxes().size();
    TestServer server(c.routes);
    Run(server);

    for (const ClientFile& f : files) EXPECT_EQ(ReadFile(OnDisk(f.path)), f.content) << f.path;
    EXPECT_EQ(BatchLists(server),
              (std::vector<std::string>{"a.txt.bz2*sub\\b.dll.bz2*sub\\c.txt.bz2",
                                        "sub\\b.dll.bz2*sub\\c.txt.bz2"}));
    EXPECT_EQ(dialogs.Boxes().size(), earlier_boxes);
    EXPECT_EQ(window.status.Caption(), u"Download complete, You may start the game");
    // The cut stream's bytes are counted once: the bar ends at its maximum.
    EXPECT_EQ(window.total.Position(), window.total.Max());
    EXPECT_EQ(StagingFilesIn("sub"), std::vector<std::string>{});
  }
}

// The manifest's size bounds each stream: one that goes on past it is cut off as broken, even
// when it would decode to the right file, and none of its bytes past the size is decoded.
TEST_F(DeliveryRun, AStreamLongerThanItsEntrysSizeIsCutOff) {
  const std::string content = Content(2'000'000, 7);  // three bzip2 blocks
  const auto stream_size = static_cast<int64_t>(Compressed(content).size());
  const struct {
    std::string prefix;  // each case has files of its own
    int64_t size;
  } cases[] = {{"short_by_one_", stream_size - 1}, {"first_bytes_", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::vector<ClientFile> files = {
        {c.prefix + "a.bin", content, 0x10, false, false, c.size}, {c.prefix + "b.txt", "bbb"}};
    TestServer server(ClientRoutes(files, Streams(files)));
    const size_t earlier_boxes = dialogs.Boxes().size();
    Run(server);

    EXPECT_EQ(CountRequests(server, "/download.php"), 1u);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), earlier_boxes + 1);
    EXPECT_EQ(boxes.back().caption, u"Unable to download...");
    EXPECT_EQ(boxes.back().text, Utf16(files[0].path));
    // Nothing of a cut stream is installed, however much of it decoded.
    EXPECT_FALSE(std::filesystem::exists(files[0].path));
    EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(files[1].path));
    EXPECT_EQ(window.status.Tag(), 3);
    EXPECT_EQ(exit_code, 0);  // a failed delivery ends the launcher
    EXPECT_EQ(window.stored.Bits(), 0u);
  }
}

// The list is refused as a whole, and the installed game stays playable.
TEST_F(DeliveryRun, APathOutsideTheGameFolderOrInTheLaunchersNamesRefusesTheList) {
  const std::vector<std::string> paths = {
      "..\\x.txt", "sub\\..\\..\\x.txt", "C:\\x.txt", "C:x.txt", "\\x.txt", "/x.txt", "a:b",
      // Windows would open a device, or make a file of another name.
      "aux\\x.txt", "sub\\NUL.txt", "com1", "sub.\\x.txt", "x.txt ",
      // The launcher's own bookkeeping would remove or overwrite them.
      "~download.list", "sub\\~Download.tmp", "~DOWNLOAD.accepted\\x.txt",
      // Empty and "." names: another spelling of a path, which another entry may name too.
      "dir\\.\\x.txt", ".\\x.txt", "dir\\.", "dir\\\\y.txt", "dir\\", "dir/", "dir\\/y.txt",
      // Names no file system creates: 256 bytes, also as 128 letters of two bytes each.
      "dir\\" + std::string(256, 'n'), std::string(256, 'n') + "\\x.txt", [] {
        std::string name;
        for (int i = 0; i < 128; ++i) name += "\xC3\xBC";
        return "dir\\" + name;
      }()};
  for (const std::string& path : paths) {
    ScriptedDialogs boxes;
    WorkerWindow case_window;
    const std::vector<ClientFile> files = {{"dir\\fine.txt", "fine"}, {path, "escaped"}};
    TestServer server(ClientRoutes(files, Streams(files)));
    auto worker = MakeThread<TDownloaderThread>(true, case_window.stored, case_window,
                                                case_window.Settings(Utf16(server.BaseUrl())));
    RunToEnd(app, *worker);
    ASSERT_EQ(boxes.Boxes().size(), 1u) << path;
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Unable to download...");
    EXPECT_EQ(boxes.Boxes()[0].text, os::Utf8ToUtf16(path) + kRefusedListSentence);
    EXPECT_EQ(server.Requests().size(), 1u) << path;  // the manifest only
    EXPECT_FALSE(std::filesystem::exists("dir")) << path;
    EXPECT_FALSE(case_window.endedWith.has_value()) << path;
    EXPECT_EQ(case_window.status.Tag(), 3) << path;
    EXPECT_TRUE(case_window.start.Enabled() && case_window.check.Enabled()) << path;
  }
}

// A file the player's system will not let the launcher write, held in one of two real ways: the
// file of a running program (ETXTBSY, what a running game's executable gives on Linux) or a file
// the system refuses to change (immutable, EPERM, when run as root; else read-only, EACCES).
class HeldFile {
 public:
  enum class How { Running, Unwritable };
  HeldFile(const std::string& name, How how) : name_(name) {
    if (how == How::Running) {
      std::filesystem::copy_file("/bin/sleep", name);
      std::filesystem::permissions(name, std::filesystem::perms::owner_all);
      char* argv[] = {name_.data(), const_cast<char*>("30"), nullptr};
      const std::string path = "./" + name;
      EXPECT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
      return;
    }
    std::ofstream(name, std::ios::binary) << "the player's own bytes";
    if (geteuid() != 0) {
      std::filesystem::permissions(name, std::filesystem::perms::owner_read);
      return;
    }
    immutable_ = SetImmutable(true);
    EXPECT_TRUE(immutable_) << "this file system cannot make " << name << " immutable";
  }
  ~HeldFile() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (immutable_) SetImmutable(false);
  }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  bool SetImmutable(bool on) {
    const int fd = open(name_.c_str(), O_RDONLY | O_CLOEXEC);
    int flags = 0;
    bool done = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    if (fd >= 0) close(fd);
    return done;
  }

  std::string name_;
  pid_t pid_ = -1;
  bool immutable_ = false;
};

// Only a file that a running program holds shows the box that tells the player to close the
// game; any other error of the first target shows its path and the system's own reason.
// A file that cannot take its target's place for another reason than a program holding it (a
// folder stands there) is named with the system's words, not as a file in use.
TEST_F(DeliveryRun, AFileThatCannotBeMovedOverItsTargetSaysWhy) {
  std::filesystem::create_directories("a.txt/in");
  const std::vector<ClientFile> files = {{"a.txt", "new"}};
  TestServer server(ClientRoutes(files, Streams(files)));
  Run(server);
  ASSERT_EQ(dialogs.Boxes().size(), 1u) << testing::PrintToString(Captions());
  EXPECT_EQ(dialogs.Boxes()[0].text.substr(0, 7), u"a.txt\n\n");
  EXPECT_EQ(dialogs.Boxes()[0].text.find(u"FILE IN USE"), std::u16string::npos);
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_TRUE(std::filesystem::is_directory("a.txt/in"));
  EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
}

TEST_F(DeliveryRun, TheFirstTargetShowsTheInUseBoxOnlyForAFileAProgramHolds) {
  const bool root = geteuid() == 0;
  const struct {
    HeldFile::How how;
    std::u16string caption, text;
    MessageIcon icon;
  } cases[] = {
      {HeldFile::How::Running, u"26",
       u"FILE IN USE!\n\nYour game is running or file is being used by a different application. "
       u"Please close the game first and try again!\n\nThe file held.bin is used by another "
       u"program. Close the game, then try again.",
       MessageIcon::Error},
      {HeldFile::How::Unwritable, root ? u"1" : u"13",
       root ? u"held.bin\n\nOperation not permitted" : u"held.bin\n\nPermission denied",
       MessageIcon::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(os::Utf16ToUtf8(c.caption));
    std::filesystem::remove("held.bin");
    const HeldFile held("held.bin", c.how);
    const size_t earlier = dialogs.Boxes().size();
    const std::vector<ClientFile> files = {{"held.bin", "new"}, {"z.txt", "z"}};
    TestServer server(ClientRoutes(files, Streams(files)));
    Run(server);
    const auto boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), earlier + 1);
    EXPECT_EQ(boxes.back().caption, c.caption);
    EXPECT_EQ(boxes.back().text, c.text);
    EXPECT_EQ(boxes.back().icon, c.icon);
    EXPECT_EQ(window.status.Tag(), 3);
    EXPECT_NE(ReadFile("held.bin"), "new");
    EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
  }
}

// Links planted in the game folder never lead a delivery out of it: a linked file or data.dat is
// replaced by a real file, a link at a staging name is passed over, a linked folder is refused,
// and data.dat is not written into a linked game folder.
TEST_F(DeliveryRun, LinksInTheGameFolderAreReplacedOrRefusedNeverFollowed) {
  const std::string kOwnStagingName =
      std::filesystem::path(os::StagingName(os::StagingToken(), 0)).string();
  TempFolder outside;
  const std::filesystem::path victim = std::filesystem::path(outside.Path()) / "victim.txt";
  const std::filesystem::path victim_folder = std::filesystem::path(outside.Path()) / "folder";
  std::filesystem::create_directory(victim_folder);
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::filesystem::path>> links;  // planted: name, target
    int status;                                                        // the run's end
  } cases[] = {
      {"file", {{"file.dll", victim}}, 6},
      {"staging name", {{kOwnStagingName, victim}}, 6},
      {"data.dat and its staging name",
       {{"system/data.dat", victim}, {"system/data.dat.tmp", victim}},
       6},
      {"dangling", {{"file.dll", std::filesystem::path(outside.Path()) / "none"}}, 6},
      {"folder", {{"sub", victim_folder}}, 3},
      {"game folder", {{"system", victim_folder}}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("sub");
    std::filesystem::remove_all("system");
    std::filesystem::remove("file.dll");
    std::filesystem::remove(kOwnStagingName);
    std::filesystem::create_directory("system");
    std::ofstream(victim, std::ios::binary) << "not the game's";
    for (const auto& [name, target] : c.links) {
      if (name == "system") std::filesystem::remove("system");
      std::filesystem::create_symlink(target, name);
    }
    ScriptedDialogs boxes;
    window.stored = Timestamp();
    const std::vector<ClientFile> files = {{"file.dll", "new dll", 0x20},
                                           {"sub\\x.txt", "x", 0x30}};
    TestServer server(ClientRoutes(files, Streams(files)));
    Run(server);

    EXPECT_EQ(window.status.Tag(), c.status);
    EXPECT_EQ(ReadFile(victim), "not the game's");
    EXPECT_TRUE(std::filesystem::is_empty(victim_folder));
    if (c.status == 3) {
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].text, u"sub");
      EXPECT_EQ(boxes.Boxes()[0].caption, u"40");  // ELOOP: a link, not followed
      continue;
    }
    const bool linked_game_folder = std::filesystem::is_symlink("system");
    if (linked_game_folder) {
      // The game's folder counts as one that could not be made; the delivery goes on.
      ASSERT_EQ(boxes.Boxes().size(), 1u);
      EXPECT_EQ(boxes.Boxes()[0].text, u"Nie utworzono dla run_custom");
    } else {
      EXPECT_TRUE(boxes.Boxes().empty()) << testing::PrintToString(Captions());
    }
    EXPECT_FALSE(std::filesystem::is_symlink("file.dll"));
    EXPECT_EQ(ReadFile("file.dll"), "new dll");
    EXPECT_EQ(ReadFile(OnDisk("sub\\x.txt")), "x");
    if (linked_game_folder) {
      EXPECT_FALSE(std::filesystem::exists(victim_folder / "data.dat"));
    } else {
      EXPECT_FALSE(std::filesystem::is_symlink("system/data.dat"));
      EXPECT_EQ(ReadStoredTimestamp(DataFilePath(game.Path(), u"system\\game.exe")).Bits(), 0x30u);
    }
  }
}

// The staging record of a killed run is read as outside input: only the staging names of its
// token are removed, in folders inside the game folder reached without a link.
TEST_F(DeliveryRun, AKilledRunsStagingFilesAreRemovedAndNothingElse) {
  TempFolder outside;
  const std::filesystem::path far = std::filesystem::path(outside.Path());
  const std::u16string token = u"0123abcd";
  const std::string staged = std::filesystem::path(os::StagingName(token, 0)).string();
  const std::string retried = std::filesystem::path(os::StagingName(token, 3)).string();
  std::ofstream(far / staged) << "outside";
  std::filesystem::create_directory("sub");
  std::filesystem::create_directory_symlink(far, "link");
  for (const std::string& name :
       std::vector<std::string>{"keep.txt", "sub/" + staged, retried, "sub/~download.other.tmp"})
    std::ofstream(name) << "x";
  const std::vector<std::u16string> folders = {
      u"sub", u"", u"link", u"..\\" + far.filename().u16string(), u"missing", u"keep.txt"};
  std::ofstream("~download.list", std::ios::binary) << StagingRecordText(token, folders);

  RemoveInterruptedDownloads();
  EXPECT_EQ(StagingFilesIn("sub"), std::vector<std::string>{"~download.other.tmp"});
  EXPECT_EQ(StagingFilesIn(), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::exists("keep.txt"));
  EXPECT_EQ(ReadFile(far / staged), "outside");
  EXPECT_FALSE(std::filesystem::exists("~download.list"));
}

// A planted record of any size or form costs a start little and removes nothing.
TEST_F(DeliveryRun, ARecordOfAnotherFormOrSizeIsOnlyRemoved) {
  std::ofstream("keep.txt") << "x";
  const std::string big_item = "0123abcd" + std::string(1, '\0') +
                               std::string(kStagingRecordLimit, 'a') + std::string(1, '\0');
  for (const std::string& record : {std::string("keep.txt\0", 9),
                                    std::string("not a token\0\0", 13), std::string(), big_item}) {
    std::ofstream("~download.list", std::ios::binary) << record;
    RemoveInterruptedDownloads();
    EXPECT_FALSE(std::filesystem::exists("~download.list"));
    EXPECT_TRUE(std::filesystem::exists("keep.txt"));
  }
  EXPECT_FALSE(ParseStagingRecord("keep.txt").has_value());
  const auto parsed = ParseStagingRecord(StagingRecordText(u"89abcdef", {u"a\\b", u""}));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->token, u"89abcdef");
  EXPECT_EQ(parsed->folders, (std::vector<std::u16string>{u"a\\b", u""}));
}

// One entry the launcher cannot read spoils the whole list, signed or not: nothing of it is
// delivered, the box says what is wrong, and the installed game can still be started.
TEST_F(DeliveryRun, AListWithAnEntryItCannotReadIsRefusedWholeAndTheGameStaysPlayable) {
  const std::string good_hash = "900150983cd24fb0d6963f7d28e17f72";
  const struct {
    std::string attributes;
    std::u16string message;
  } cases[] = {
      {"hash=\"" + good_hash.substr(1) + "\"", u"Invalid hash: " + Utf16(good_hash.substr(1))},
      {"hash=\"\"", u"Invalid hash: "},
      {"hash=\"" + std::string(32, 'g') + "\"", u"Invalid hash: " + Utf16(std::string(32, 'g'))},
      {"hash=\"" + good_hash + "\" timestamp=\"7ff8000000000000\"",
       u"'0x7ff8000000000000' is not a valid integer value"},
      {"hash=\"" + good_hash + "\" timestamp=\"7e37e43c8800759c\"",  // 1e300
       u"'0x7e37e43c8800759c' is not a valid integer value"},
  };
  const std::vector<ClientFile> good = {{"a.txt", "aaa"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    ScriptedDialogs boxes;
    WorkerWindow case_window;
    std::string manifest = ManifestOf(good);
    manifest.insert(manifest.find("</files>"),
                    "<normal path=\"z.txt\" size=\"10\" " + c.attributes + "/>\r\n");
    TestServer server(R"({"/files.xml": {"body_hex": ")" + Hex(manifest) + R"("}})");
    auto worker = MakeThread<TDownloaderThread>(true, case_window.stored, case_window,
                                                case_window.Settings(Utf16(server.BaseUrl())));
    RunToEnd(app, *worker);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Error in XML file!");
    EXPECT_EQ(boxes.Boxes()[0].text, c.message + kRefusedListSentence);
    EXPECT_EQ(case_window.status.Tag(), 3);
    EXPECT_EQ(case_window.status.Caption(), u"Could not update files");
    EXPECT_TRUE(case_window.start.Enabled() && case_window.check.Enabled());
    EXPECT_FALSE(case_window.endedWith.has_value());
    EXPECT_EQ(server.Requests().size(), 1u);  // the list only
    EXPECT_FALSE(std::filesystem::exists("a.txt"));
  }
}

// A run that failed leaves the bars where its transfers left them, not full as after a complete
// one, and its one box ends with the cause and the next step: a server nothing answers for, and
// error statuses of the list, of a large file alone and of a batch (whose text is shown too).
TEST_F(DeliveryRun, AFailedRunSaysWhyAndLeavesTheBarsWhereTheyStood) {
  const std::vector<ClientFile> files = {
      {"big.bin", Content(40'000, 7), 0x40, false, false, LargeFileThreshold + 1},
      {"a.txt", "aaa", 0x20}};
  const std::string list = R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf(files)) + R"("})";
  const std::string big =
      R"(, "/big.bin.bz2": {"body_hex": ")" + Hex(Compressed(files[0].content)) + R"("})";
  const std::string error = R"({"status": 500, "body": "Internal error"})";
  const struct {
    const char* name;
    std::string routes;  // none: no server at all
    std::u16string text;
    bool launcher_ends;  // a failed delivery ends the launcher; a failed list does not
  } cases[] = {
      {"no server", "", u"files.xml" + kUnreachableSentence, false},
      {"the list's error", R"({"/files.xml": )" + error + "}",
       u"files.xml" + kServerError500Sentence, false},
      {"a large file's error", list + R"(, "/big.bin.bz2": )" + error + "}",
       u"big.bin" + kServerError500Sentence, true},
      {"a batch's error", list + big + R"(, "/download.php": )" + error + "}",
       u"Internal error\nPath is case-sensitive - try to correct it." + kServerError500Sentence,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDialogs boxes;
    WorkerWindow case_window;
    std::optional<TestServer> server;
    if (!c.routes.empty()) server.emplace(c.routes);
    const std::string address =
        server ? server->BaseUrl() : "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
    // One connection: with several, the large file's request and the batch (which has no
    // route in the large file's case) fail side by side, and either may be the first told.
    DownloadSettings settings = case_window.Settings(Utf16(address));
    settings.connections = 1;
    auto worker = MakeThread<TDownloaderThread>(true, case_window.stored, case_window, settings);
    RunToEnd(app, *worker);

    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].caption, u"Unable to download...");
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(case_window.status.Caption(), u"Could not update files");
    EXPECT_EQ(case_window.endedWith.has_value(), c.launcher_ends);
    EXPECT_LT(case_window.total.position, case_window.total.max);
    if (!c.launcher_ends) {
      EXPECT_TRUE(case_window.start.Enabled() && case_window.check.Enabled());
    }
  }
}

// The window closing right after the list arrived stops the worker before its check: nothing
// is delivered and data.dat stays as it was, so the next start trusts no file it did not check.
TEST_F(DeliveryRun, AWorkerStoppedRightAfterTheListDeliversAndStoresNothing) {
  // The window that closes once the list has arrived: the list's transfer labels are hidden
  // again.
  struct ClosingWindow : WorkerWindow {
    TThread* worker = nullptr;
    bool shown = false;
    void Show(const PendingDisplay& change) override {
      WorkerWindow::Show(change);
      if (download.Visible()) shown = true;
      if (shown && !download.Visible()) worker->Terminate();
    }
  } closing;
  LogRecorder log;
  const std::vector<ClientFile> files = {{"a.txt", "aaa", 0x50}};
  TestServer server(ClientRoutes(files, Streams(files)));
  auto worker = MakeThread<TDownloaderThread>(true, closing.stored, closing,
                                              closing.Settings(Utf16(server.BaseUrl())));
  closing.worker = worker.get();
  RunToEnd(app, *worker);
  window.stored = closing.stored;
  window.status = closing.status;
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists("a.txt"));
  EXPECT_FALSE(std::filesystem::exists("system/data.dat"));
  EXPECT_EQ(window.stored.Bits(), 0u);
  EXPECT_NE(window.status.Tag(), 6);
  EXPECT_TRUE(dialogs.Boxes().empty());
  EXPECT_EQ(log.Summaries(), std::vector<std::string>{
                                 "Summary: 0 files, " + std::to_string(ManifestOf(files).size()) +
                                 " B fetched, 0 B resumed, 0 retries, T s, stopped, the "
                                 "window is closing"});
}

// A pipe where a client file should be is no copy of it: the check does not wait on it and the
// delivery puts the file in its place.
TEST_F(DeliveryRun, APipeAtATargetsPathIsReplacedWithoutWaiting) {
  Watchdog watchdog(std::chrono::seconds(20));
  std::filesystem::create_directory("sub");
  const std::vector<ClientFile> files = {{"a.txt", "aaa", 0x10, true}, {"sub\\b.txt", "bbb"}};
  for (const bool full_check : {false, true}) {
    SCOPED_TRACE(full_check);
    for (const char* pipe : {"a.txt", "sub/b.txt"}) {
      std::filesystem::remove(pipe);
      ASSERT_EQ(mkfifo(pipe, 0600), 0);
    }
    window.stored = Timestamp(0x20);  // quick check: only hashing or existence tells
    TestServer server(ClientRoutes(files, Streams(files)));
    Run(server, full_check);
    EXPECT_EQ(window.status.Tag(), 6);
    for (const ClientFile& f : files) {
      EXPECT_TRUE(std::filesystem::is_regular_file(OnDisk(f.path))) << f.path;
      EXPECT_EQ(ReadFile(OnDisk(f.path)), f.content) << f.path;
    }
  }
}

// A long list's folders are made by several walkers side by side: every one is made, and the
// box is the one a single walk would show, for the first folder in the walk's order that cannot
// be made, whichever walker met it; no folder is made through a link.
TEST_F(DeliveryRun, ManyFoldersAreAllMadeAndTheFirstFaultInOrderIsTold) {
  TempFolder outside;
  const std::filesystem::path away(outside.Path());
  std::vector<File> work_list;
  std::vector<std::string> folders;
  for (int i = 0; i < 1500; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%04d\\g", i);
    folders.push_back(name);
    File entry;
    entry.path = Utf16(std::string(name) + "\\file.txt");
    work_list.push_back(entry);
  }
  const struct {
    const char* name;
    std::vector<int> links, files;  // planted at folders fNNNN
    const char16_t* box;            // the folder it names, or none
    const char16_t* caption;
  } cases[] = {
      // On four walkers the late fault stands at the start of a part and is met first, the early
      // one at the end of another.
      {"none", {}, {}, nullptr, nullptr},
      {"a link late, a file early", {1126}, {745}, u"f0745", u"17"},  // EEXIST
      {"a file late, a link early", {745}, {1126}, u"f0745", u"40"},  // ELOOP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(game.Path()))) {
      std::filesystem::remove_all(entry.path());
    }
    const auto planted = [](int i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%04d", i);
      return std::string(name);
    };
    for (const int i : c.links) std::filesystem::create_directory_symlink(away, planted(i));
    for (const int i : c.files) std::ofstream(planted(i)) << "a file";
    size_t made = 0;
    const std::optional<MessageBoxRequest> box = CreateFolders(work_list, &made);
    EXPECT_TRUE(std::filesystem::is_empty(away));
    if (!c.box) {
      ASSERT_FALSE(box);
      EXPECT_EQ(made, 3000u);
      for (const std::string& folder : folders)
        EXPECT_TRUE(std::filesystem::is_directory(OnDisk(folder)));
      continue;
    }
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text, c.box);
    EXPECT_EQ(box->caption, c.caption);
    for (int i = 0; i < std::min(c.links[0], c.files[0]); ++i) {
      EXPECT_TRUE(std::filesystem::is_directory(OnDisk(folders[static_cast<size_t>(i)])));
    }
  }
}

// A folder swapped for a link while a large file arrives: the files of that folder are not
// written, through the link or anywhere else, and the run ends as failed naming the folder.
// The folder of the batch's files becomes a link while the large file is staged. What is safe
// does not depend on timing: nothing is ever written where the link leads, and the large file
// is installed whole.
void SwapTheFolderForALinkOnceStaging(const std::filesystem::path& far) {
  while (DeliveryStagingIn().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::filesystem::rename("sub", "sub.moved");
  std::filesystem::create_directory_symlink(far, "sub");
}

std::vector<ClientFile> LargeFileAndABatchInSub() {
  std::vector<ClientFile> files = {
      {"big.bin", Incompressible(600'000, 9), 0x10, false, false, LargeFileThreshold + 1}};
  for (int i = 0; i < 20; ++i) files.push_back({"sub\\f" + std::to_string(i) + ".txt", "small"});
  return files;
}

std::string SlowLargeRoute(const ClientFile& large) {
  return R"(, ")" + StreamRoute(large.path) + R"(": {"body_hex": ")" +
         Hex(Compressed(large.content)) + R"(", "chunk": 16384, "delay_ms": 40})";
}

TEST_F(DeliveryRun, AFolderSwappedForALinkDuringTheDeliveryLeadsNoWriteOutside) {
  Watchdog watchdog(std::chrono::seconds(60));
  TempFolder outside;
  const std::filesystem::path far(outside.Path());
  const std::vector<ClientFile> files = LargeFileAndABatchInSub();
  const std::vector<ClientFile> batched(files.begin() + 1, files.end());
  TestServer server(ClientRoutes(files, Streams(batched), SlowLargeRoute(files[0])));
  std::thread swapper([&] { SwapTheFolderForALinkOnceStaging(far); });
  // On one connection the batch starts after the large file, so it meets the link.
  Run(server, false, 1);
  swapper.join();

  EXPECT_TRUE(std::filesystem::is_empty(far));
  EXPECT_TRUE(std::filesystem::is_empty("sub.moved"));
  EXPECT_EQ(ReadFile("big.bin"), files[0].content);
  ASSERT_EQ(dialogs.Boxes().size(), 1u) << testing::PrintToString(Captions());
  EXPECT_EQ(dialogs.Boxes()[0].text, u"sub");
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"40");  // ELOOP: a link, not followed
  EXPECT_EQ(window.status.Tag(), 3);
  EXPECT_FALSE(std::filesystem::exists("system/data.dat"));
}

// With requests in flight at once the batch may have opened the folder before the swap (its
// files then go into the folder it opened, now sub.moved) or meet the link: never outside.
TEST_F(DeliveryRun, AFolderSwappedForALinkDuringAParallelDeliveryLeadsNoWriteOutside) {
  Watchdog watchdog(std::chrono::seconds(60));
  TempFolder outside;
  const std::filesystem::path far(outside.Path());
  const std::vector<ClientFile> files = LargeFileAndABatchInSub();
  const std::vector<ClientFile> batched(files.begin() + 1, files.end());
  TestServer server(ClientRoutes(files, Streams(batched), SlowLargeRoute(files[0])));
  std::thread swapper([&] { SwapTheFolderForALinkOnceStaging(far); });
  Run(server, false, 4);
  swapper.join();

  EXPECT_TRUE(std::filesystem::is_empty(far));
  // A batch that met the link stops the large file in flight: it is whole or not there (its
  // bytes so far are kept for the next start).
  if (std::filesystem::exists("big.bin")) {
    EXPECT_EQ(ReadFile("big.bin"), files[0].content);
  }
  for (const auto& item : std::filesystem::directory_iterator("sub.moved")) {
    EXPECT_EQ(ReadFile(item.path().string()), "small") << item.path();
  }
}

TEST_F(DeliveryRun, ALargeFileWhoseReplyEndsEarlyIsNotAskedForAgain) {
  const std::vector<ClientFile> files = {
      {"large.bin", Content(50'000, 5), 0x10, false, false, LargeFileThreshold + 1}};
  const std::string stream = Compressed(files[0].content);
  TestServer server(R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf(files)) +
                    R"("}, "/large.bin.bz2": {"body_hex": ")" + Hex(stream.substr(0, 100)) +
                    R"("}})");
  Run(server);
  EXPECT_EQ(CountRequests(server, "/large.bin.bz2"), 1u);
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].text, u"large.bin");
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"Unable to download...");
  EXPECT_EQ(exit_code, 0);
}

// A large file's stream, served with an ETag; each route's replies in turn.
struct LargeStream {
  ClientFile file{"data\\big.pak", Incompressible(600'000, 4), 0x10, false,
                  false,           LargeFileThreshold + 1};
  std::string stream = Compressed(file.content);

  std::string Routes(const std::string& reply_fields, const ClientFile* listed = nullptr) const {
    const ClientFile& entry = listed ? *listed : file;
    return R"({"/files.xml": {"body_hex": ")" + Hex(ManifestOf({entry})) + R"("}, ")" +
           StreamRoute(file.path) + R"(": {"body_hex": ")" + Hex(stream) +
           R"(", "declare_length": true)" + reply_fields + "}}";
  }
};

// The request headers of each request for `path`, in order, as the server logged them.
std::vector<std::string> RangesAsked(const TestServer& server, const std::string& path) {
  std::vector<std::string> ranges;
  for (const std::string& line : server.Requests()) {
    if (line.find("\"path\": \"" + path + "\"") == std::string::npos) continue;
    const size_t at = line.find("\"Range\": \"");
    ranges.push_back(
        at == std::string::npos ? "" : line.substr(at + 10, line.find('"', at + 10) - (at + 10)));
  }
  return ranges;
}

std::vector<std::string> KeptFilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with("~download.kept.")) names.push_back(name);
  }
  return names;
}

void RetryQuickly(DownloadSettings& settings) {
  settings.limits.retryFirstPauseMs = 10;
  settings.limits.retryOutageSeconds = 5;
}

TEST_F(DeliveryRun, ALargeFileCutByATransientFailureGoesOnFromWhereItStopped) {
  const LargeStream large;
  TestServer server(
      large.Routes(R"(, "etag": "\"v1\"", "stop_afters": [200000, null], "chunk": 65536)"));
  adjust = [](DownloadSettings& settings) {
    settings.limits.retryFirstPauseMs = 300;  // the status line counts down meanwhile
    settings.limits.retryOutageSeconds = 5;
  };
  Run(server);

  EXPECT_EQ(ReadFile("data/big.pak"), large.file.content);
  EXPECT_EQ(RangesAsked(server, StreamRoute(large.file.path)),
            (std::vector<std::string>{"", "bytes=200000-"}));
  EXPECT_TRUE(dialogs.Boxes().empty()) << testing::PrintToString(Captions());
  EXPECT_EQ(window.status.Tag(), 6);
  const auto counted_down = std::find_if(window.statuses.begin(), window.statuses.end(),
                                         [](const auto& status) { return status.first == 13; });
  ASSERT_NE(counted_down, window.statuses.end());
  EXPECT_EQ(counted_down->second, u"Connection lost, trying again in 1 s");
  EXPECT_TRUE(KeptFilesIn("data").empty());
}

// A run cut at 200,000 bytes of the stream (and not tried again) keeps them; the next start
// goes on from them only for the same stream of the same list, from the same file on the server.
TEST_F(DeliveryRun, TheNextStartGoesOnFromTheBytesAnInterruptedRunKept) {
  const LargeStream large;
  ClientFile relisted = large.file;
  relisted.timestamp = 0x20;  // another list, the same file
  const struct {
    const char* name;
    std::string secondReply;  // the fields of the server's second reply
    const ClientFile* listed;
    std::function<void()> spoil;
    std::string rangeAsked;
  } cases[] = {
      {"the same stream", R"({"etag": "\"v1\""})", nullptr, {}, "bytes=200000-"},
      {"another list", R"({"etag": "\"v1\""})", &relisted, {}, ""},
      {"kept bytes that are no stream", R"({"etag": "\"v1\""})", nullptr,
       [] {
         for (const std::string& name : KeptFilesIn("data")) {
           if (name.ends_with(".bz2")) std::ofstream("data/" + name, std::ios::binary) << "junk";
         }
       },
       ""},
      {"a server that ignores ranges", R"({"etag": null})", nullptr, {}, "bytes=200000-"},
      // As a kill after the stream's last byte, before its file took the target's place leaves
      // it: the file is installed from the kept bytes alone.
      {"kept bytes of the whole stream", R"({"etag": "\"v1\""})", nullptr,
       [&large] {
         for (const std::string& name : KeptFilesIn("data")) {
           if (name.ends_with(".bz2")) {
             std::ofstream("data/" + name, std::ios::binary | std::ios::app)
                 << large.stream.substr(200'000);
           }
         }
       },
       "none"},
      {"another file on the server", R"({"etag": "\"v2\""})", nullptr, {}, "bytes=200000-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("data");
    std::string routes = large.Routes(R"(, "turns": [{"etag": "\"v1\"", "stop_after": 200000}, )" +
                                      c.secondReply + "]");
    const std::string first_list = Hex(ManifestOf({large.file}));
    const std::string second_list = Hex(ManifestOf({c.listed ? *c.listed : large.file}));
    routes.replace(routes.find(R"("body_hex": ")" + first_list), 14 + first_list.size(),
                   R"("bodies_hex": [")" + first_list + R"(", ")" + second_list + R"("])");
    TestServer server(routes);
    Run(server);
    ASSERT_EQ(KeptFilesIn("data").size(), 2u);
    EXPECT_FALSE(std::filesystem::exists("data/big.pak"));
    if (c.spoil) c.spoil();
    Run(server);
    EXPECT_EQ(ReadFile("data/big.pak"), large.file.content);
    std::vector<std::string> asked = {"", c.rangeAsked};
    if (c.rangeAsked == "none") asked.pop_back();
    EXPECT_EQ(RangesAsked(server, StreamRoute(large.file.path)), asked);
    EXPECT_EQ(window.status.Tag(), 6);
    EXPECT_TRUE(KeptFilesIn("data").empty());
  }
}

// Which failures are tried again, and how often: the server's replies to the large file's
// requests in turn, the requests made, and how the run ends.
TEST_F(DeliveryRun, TransientFailuresAreTriedAgainAndOthersAreNot) {
  const LargeStream large;
  const struct {
    const char* name;
    std::string reply;
    size_t requests;  // 0: at least 3 (until the outage limit)
    int status;
  } cases[] = {
      {"two server errors", R"(, "statuses": [503, 502, 200])", 3, 6},
      {"too many requests", R"(, "statuses": [429, 200])", 2, 6},
      {"a request time-out", R"(, "statuses": [408, 200])", 2, 6},
      {"a reply cut short", R"(, "stop_afters": [1000, null])", 2, 6},
      {"not found", R"(, "statuses": [404, 200])", 1, 3},
      {"forbidden", R"(, "statuses": [403, 200])", 1, 3},
      {"server errors past the outage limit", R"(, "statuses": [500])", 0, 3},
  };
  adjust = [](DownloadSettings& settings) {
    settings.limits.retryFirstPauseMs = 10;
    settings.limits.retryOutageSeconds = 1;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("data");
    TestServer server(large.Routes(c.reply));
    const size_t earlier_boxes = dialogs.Boxes().size();
    Run(server);
    const size_t requests = CountRequests(server, StreamRoute(large.file.path));
    if (c.requests == 0) {
      EXPECT_GE(requests, 3u);
    } else {
      EXPECT_EQ(requests, c.requests);
    }
    EXPECT_EQ(window.status.Tag(), c.status);
    EXPECT_EQ(dialogs.Boxes().size(), earlier_boxes + (c.status == 6 ? 0 : 1));
    EXPECT_EQ(std::filesystem::exists("data/big.pak"), c.status == 6);
  }
}

TEST_F(DeliveryRun, AListTheServerCouldNotGiveAtFirstIsAskedForAgain) {
  const std::vector<ClientFile> files = {{"a.txt", "aaa"}};
  std::string routes = ClientRoutes(files, Streams(files));
  routes.replace(routes.find(R"({"/files.xml": {)"), 16,
                 R"({"/files.xml": {"statuses": [503, 504, 200], )");
  TestServer server(routes);
  adjust = RetryQuickly;
  Run(server);
  EXPECT_EQ(CountRequests(server, "/files.xml"), 3u);
  EXPECT_EQ(ReadFile("a.txt"), "aaa");
  EXPECT_EQ(window.status.Tag(), 6);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST_F(DeliveryRun, ABatchCutBeforeItsFirstWholeStreamIsTriedAgain) {
  const std::vector<ClientFile> files = {{"a.txt", Incompressible(30'000, 1)},
                                         {"b.txt", Incompressible(20'000, 2)}};
  const std::string whole = Streams(files);
  std::string routes = ClientRoutes(files, "");
  routes.resize(routes.size() - 1);
  routes += R"(, "/download.php": {"body_hex": ")" + Hex(whole) +
            R"(", "declare_length": true, "stop_afters": [5000, null]}})";
  TestServer server(routes);
  adjust = RetryQuickly;
  Run(server);
  EXPECT_EQ(CountRequests(server, "/download.php"), 2u);
  EXPECT_EQ(ReadFile("a.txt"), files[0].content);
  EXPECT_EQ(ReadFile("b.txt"), files[1].content);
  EXPECT_EQ(window.status.Tag(), 6);
}

// The running file cannot be replaced: an entry of its name goes beside it, first in the
// delivery or not.
// A path whose UTF-8 reaches the server's limit is asked for shortened, after a warning that
// names it: a large file's with "/" between folders, as its address carries it, a batch item's as
// listed. The shortened path is not on the server: the run then fails as for any missing file.
TEST_F(DeliveryRun, APathTooLongForTheServerIsNamedInAWarningBeforeItsRequest) {
  // About 5000 bytes in folders whose names each fit a file system.
  std::string name(250, 'n'), slashed = name;
  for (int i = 0; i < 19; ++i) {
    name += "\\" + std::string(250, 'n');
    slashed += "/" + std::string(250, 'n');
  }
  const struct {
    const char* name;
    ClientFile file;
    std::u16string warned;
    size_t requests;
  } cases[] = {
      {"a large file",
       {"sub\\" + name, "big", 0x10, false, false, LargeFileThreshold + 1},
       u"sub/" + Utf16(slashed),
       1},
      {"a batch item", {"sub\\" + name, "small"}, u"sub\\" + Utf16(name), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t earlier = dialogs.Boxes().size();
    TestServer server(ClientRoutes({c.file}, "Missing"));
    Run(server, false, 1);
    const auto all = dialogs.Boxes();
    const std::vector<MessageBoxRequest> boxes(all.begin() + static_cast<ptrdiff_t>(earlier),
                                               all.end());
    // A batch is asked once more after the server's text: its list is made, and warned of, again.
    ASSERT_EQ(boxes.size(), c.requests + 1);
    for (size_t i = 0; i < c.requests; ++i) {
      EXPECT_EQ(boxes[i].caption, u"Warning");
      EXPECT_EQ(boxes[i].text, u"Too long: \"" + c.warned + u"\"");
    }
    EXPECT_EQ(boxes.back().caption, u"Unable to download...");
    EXPECT_EQ(window.status.Caption(), u"Could not update files");
  }
}

TEST_F(DeliveryRun, TheLaunchersOwnNameIsWrittenBesideIt) {
  const std::string own = "unit_tests";  // the name of this test program
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first);
    std::filesystem::remove(own + ".new");
    std::vector<ClientFile> files = {{own, "next launcher"}, {"z.txt", "z"}};
    if (!first) files.insert(files.begin(), {"a.txt", "a"});
    TestServer server(ClientRoutes(files, Streams(files)));
    Run(server);
    EXPECT_EQ(ReadFile(own + ".new"), "next launcher");
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_EQ(ReadFile("z.txt"), "z");
  }
  // Beside it, it is judged where it was delivered: a full check finds it up to date, and a
  // copy there of other content is fetched again.
  const std::vector<ClientFile> files = {{own, "next launcher"}, {"z.txt", "z"}};
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged);
    if (damaged) std::ofstream(own + ".new", std::ios::binary) << "other";
    TestServer server(ClientRoutes(files, Streams({files[0]})));
    Run(server, /*full_check=*/true, 1);
    EXPECT_EQ(BatchLists(server).size(), damaged ? 1u : 0u);
    EXPECT_EQ(ReadFile(own + ".new"), "next launcher");
    EXPECT_EQ(window.status.Tag(), damaged ? 6 : 7);
  }
}

}  // namespace

namespace {

// A batch route that answers from the request's own list, as download.php does, so that the
// replies do not depend on the order the batches arrive in.
std::string ListedStreamsRoutes(const std::vector<ClientFile>& files,
                                const std::vector<std::string>& missing = {},
                                const std::string& extra_routes = "") {
  std::string streams;
  for (const ClientFile& f : files) {
    if (std::find(missing.begin(), missing.end(), f.path) != missing.end()) continue;
    streams += (streams.empty() ? "\"" : ", \"") + JsonEscaped(f.path) + ".bz2\": \"" +
               Hex(Compressed(f.content)) + "\"";
  }
  std::string json = ClientRoutes(files, "", extra_routes);
  json.resize(json.size() - 1);
  return json + ", \"/download.php\": {\"streams_hex\": {" + streams + "}, \"chunk\": 4096}}";
}

// Everything a run leaves that a player or the next run sees.
struct RunOutcome {
  std::map<std::string, std::string> files;  // every file of the game folder, by path
  std::vector<std::pair<std::u16string, std::u16string>> boxes;
  int statusTag = 0;
  std::u16string status;
  std::optional<int> exitCode;
  uint64_t stored = 0;
  bool operator==(const RunOutcome&) const = default;
};

void PrintTo(const RunOutcome& outcome, std::ostream* out) {
  for (const auto& [path, content] : outcome.files) *out << path << "(" << content.size() << ") ";
  for (const auto& [caption, text] : outcome.boxes)
    *out << "box " << testing::PrintToString(caption) << " " << testing::PrintToString(text);
  *out << " status " << outcome.statusTag << " exit " << outcome.exitCode.value_or(-1) << " stored "
       << outcome.stored;
}

std::map<std::string, std::string> FilesHere() {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(".")) {
    if (item.is_regular_file()) files[item.path().generic_string()] = ReadFile(item.path());
  }
  return files;
}

void EmptyHere() {
  for (const auto& item : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(item.path());
}

struct OutcomeCase {
  const char* name;
  std::vector<ClientFile> files;
  std::string routes;
  std::vector<std::string> old;                          // paths that hold "old" before the run
  int status;                                            // the status key the run ends with
  std::function<void(DownloadSettings&)> settings = {};  // beyond the connections
  std::function<void()> prepare = {};                    // the game folder, after the old files
  // The window stops the worker once this entry has been installed and this route asked for.
  std::pair<std::string, std::string> stopAfter = {};
};

std::vector<ClientFile> MixedClient() {
  std::vector<ClientFile> files;
  for (uint32_t i = 0; i < 3; ++i) {
    files.push_back({"big" + std::to_string(i) + ".bin", Incompressible(200'000, i), 0x40u + i,
                     false, false, LargeFileThreshold + 1});
  }
  // Each small entry's size fills most of a batch: several batches.
  for (int i = 0; i < 6; ++i) {
    files.push_back({"sub\\s" + std::to_string(i) + ".txt", Content(30'000 + i, i), 0x20, false,
                     false, LargeFileThreshold});
  }
  return files;
}

std::vector<OutcomeCase> OutcomeCases() {
  std::vector<OutcomeCase> cases;
  const std::vector<ClientFile> mixed = MixedClient();
  cases.push_back({"several batches and large files", mixed, ListedStreamsRoutes(mixed), {}, 6});
  cases.push_back({"missing stream in a later batch",
                   mixed,
                   ListedStreamsRoutes(mixed, {"sub\\s3.txt"}),
                   {"sub/s4.txt", "big1.bin"},
                   3});
  std::vector<ClientFile> mismatched = mixed;
  mismatched[4].hash = Md5Hex("other");
  mismatched[1].hash = Md5Hex("other");
  cases.push_back({"digest mismatches",
                   mismatched,
                   ListedStreamsRoutes(mismatched),
                   {"sub/s1.txt", "big1.bin"},
                   3});
  std::vector<ClientFile> cut_large = mixed;
  const std::string cut_route = R"(, ")" + StreamRoute("big2.bin") + R"(": {"body_hex": ")" +
                                Hex(Compressed(mixed[2].content).substr(0, 1000)) + R"("})";
  cases.push_back({"a large file cut short",
                   cut_large,
                   ListedStreamsRoutes(mixed, {}, cut_route),
                   {"big2.bin", "sub/s0.txt"},
                   3});
  const std::string trailing = R"(, ")" + StreamRoute("big0.bin") + R"(": {"body_hex": ")" +
                               Hex(Compressed(mixed[0].content) + "garbage") + R"("})";
  cases.push_back({"bytes after a large file's stream",
                   mixed,
                   ListedStreamsRoutes(mixed, {}, trailing),
                   {},
                   3});
  // One batch, whose replies come in turn: a reply cut inside its second stream, then the rest.
  const std::vector<ClientFile> three = {
      {"big.bin", Incompressible(100'000, 9), 0x10, false, false, LargeFileThreshold + 1},
      {"a.txt", Incompressible(30'000, 3)},
      {"sub\\b.dll", Incompressible(10'000, 7)},
      {"sub\\c.txt", "ccc"}};
  const std::vector<ClientFile> small(three.begin() + 1, three.end());
  const std::string whole = Streams(small);
  const size_t cut = Compressed(three[1].content).size() + 5'000;
  std::string cut_routes =
      BatchRoutes(three, {whole.substr(0, cut), Streams({three[2], three[3]})});
  cut_routes.resize(cut_routes.size() - 1);
  cut_routes += R"(, ")" + StreamRoute("big.bin") + R"(": {"body_hex": ")" +
                Hex(Compressed(three[0].content)) + R"("}})";
  cases.push_back({"a batch reply cut short", three, cut_routes, {"sub/c.txt"}, 6});
  std::string text_routes = BatchRoutes(three, {"Internal error"});
  text_routes.resize(text_routes.size() - 1);
  text_routes += R"(, ")" + StreamRoute("big.bin") + R"(": {"body_hex": ")" +
                 Hex(Compressed(three[0].content)) + R"("}})";
  cases.push_back({"a reply text", three, text_routes, {"a.txt"}, 3});
  const std::vector<ClientFile> own = {
      {"big.bin", Incompressible(50'000, 1), 0x10, false, false, LargeFileThreshold + 1},
      {"a.txt", "a"},
      {"unit_tests", "next launcher"},
      {"z.txt", "z"}};
  cases.push_back({"the launcher's own name", own, ListedStreamsRoutes(own), {}, 6});

  // The second large file's reply sends its first bytes, then nothing: the low-speed limit ends
  // its transfer while the requests after it have long finished.
  const std::string stalled = R"(, ")" + StreamRoute("big1.bin") + R"(": {"body_hex": ")" +
                              Hex(Compressed(mixed[1].content)) +
                              R"(", "chunk": 1000, "delay_ms": 600000})";
  OutcomeCase stall{"a reply that stops sending",
                    mixed,
                    ListedStreamsRoutes(mixed, {}, stalled),
                    {"big1.bin"},
                    3};
  stall.settings = [](DownloadSettings& settings) { settings.limits.lowSpeedSeconds = 1; };
  cases.push_back(stall);

  // The window stops the worker while the second large file is held back: the entry before it
  // is installed, and so is whatever else the other requests fetched whole meanwhile.
  OutcomeCase stopped{"a stop from the window mid-delivery",
                      mixed,
                      ListedStreamsRoutes(mixed, {}, stalled),
                      {"big1.bin", "sub/s0.txt"},
                      0};
  stopped.status = -1;  // whatever a stopped run shows: the same on every connection count
  stopped.stopAfter = {"big0.bin", StreamRoute("big1.bin")};
  cases.push_back(stopped);

  // Under a signed list a stream of another digest stops the delivery at its entry.
  static const TestKeyPair publisher;
  std::vector<ClientFile> signed_mismatch = mixed;
  signed_mismatch[4].hash = Md5Hex("other");
  const std::string signature = R"(, "/files.xml.sig": {"body_hex": ")" +
                                Hex(publisher.Sign(ManifestOf(signed_mismatch))) + R"("})";
  OutcomeCase signed_case{"a digest mismatch under a signed list",
                          signed_mismatch,
                          ListedStreamsRoutes(signed_mismatch, {}, signature),
                          {"sub/s1.txt", "sub/s4.txt"},
                          3};
  signed_case.settings = [](DownloadSettings& settings) {
    settings.publicKey = publisher.PublicPem();
  };
  cases.push_back(signed_case);

  // The list's self entry as one more file of the folder, named like the running program.
  const std::vector<ClientFile> with_self = {
      {"big.bin", Incompressible(50'000, 2), 0x10, false, false, LargeFileThreshold + 1},
      {"a.txt", "a"},
      {"unit_tests", "next launcher"},
      {"z.txt", "z"}};
  std::vector<ClientFile> listed = with_self;
  listed.erase(listed.begin() + 2);
  std::string self_manifest = ManifestOf(listed);
  self_manifest.insert(self_manifest.find("</files>"),
                       "  <self path=\"unit_tests\" size=\"" +
                           std::to_string(Compressed(with_self[2].content).size()) + "\" hash=\"" +
                           Md5Hex(with_self[2].content) + "\"/>\r\n");
  std::string self_routes = ListedStreamsRoutes(with_self);
  self_routes.replace(self_routes.find(Hex(ManifestOf(with_self))),
                      Hex(ManifestOf(with_self)).size(), Hex(self_manifest));
  OutcomeCase self_case{"the self entry as a folder file", with_self, self_routes, {"a.txt"}, 6};
  self_case.settings = [](DownloadSettings& settings) { settings.selfAsFolderFile = true; };
  cases.push_back(self_case);

  // Small entries listed with their streams' own sizes, as the publish tool lists them: one
  // batch whose streams are decoded beside the connections. A stream that is not plain (another
  // digest, missing, longer than its size) is decoded again by its request, as on one connection.
  std::vector<ClientFile> exact = mixed;
  for (size_t i = 3; i < exact.size(); ++i) exact[i].size = -1;
  cases.push_back({"exact sizes: a batch of several streams",
                   exact,
                   ListedStreamsRoutes(exact),
                   {"sub/s5.txt"},
                   6});
  std::vector<ClientFile> exact_mismatch = exact;
  exact_mismatch[5].hash = Md5Hex("other");
  cases.push_back({"exact sizes: a digest mismatch inside a batch",
                   exact_mismatch,
                   ListedStreamsRoutes(exact_mismatch),
                   {"sub/s2.txt", "sub/s3.txt"},
                   3});
  cases.push_back({"exact sizes: a missing stream inside a batch",
                   exact,
                   ListedStreamsRoutes(exact, {"sub\\s3.txt"}),
                   {"sub/s4.txt"},
                   3});
  OutcomeCase exact_no_file{
      "exact sizes: a file that cannot be made", exact, ListedStreamsRoutes(exact), {}, 3};
  exact_no_file.prepare = [] { std::filesystem::create_directories("sub/s2.txt/in"); };
  cases.push_back(exact_no_file);
  std::vector<ClientFile> exact_short = exact;
  exact_short[4].size = static_cast<int64_t>(Compressed(exact[4].content).size()) - 10;
  cases.push_back({"exact sizes: a stream longer than its entry's size",
                   exact_short,
                   ListedStreamsRoutes(exact_short),
                   {"sub/s1.txt", "sub/s2.txt"},
                   3});

  // A file where a folder must be, and a folder where a file must be.
  const std::vector<ClientFile> deep = {
      {"big.bin", Incompressible(50'000, 3), 0x10, false, false, LargeFileThreshold + 1},
      {"a.txt", "a"},
      {"deep\\x.txt", "x"},
      {"z.txt", "z"}};
  OutcomeCase no_folder{
      "a folder that cannot be made", deep, ListedStreamsRoutes(deep), {"z.txt"}, 3};
  no_folder.prepare = [] { std::ofstream("deep") << "a file"; };
  cases.push_back(no_folder);
  OutcomeCase no_file{
      "a file that cannot be made", mixed, ListedStreamsRoutes(mixed), {"sub/s4.txt"}, 3};
  no_file.prepare = [] { std::filesystem::create_directories("sub/s2.txt/in"); };
  cases.push_back(no_file);
  return cases;
}

RunOutcome OutcomeOf(const OutcomeCase& c, uint32_t connections, TApplication& app) {
  EmptyHere();
  std::filesystem::create_directory("sub");
  for (const std::string& path : c.old) std::ofstream(path, std::ios::binary) << "old";
  if (c.prepare) c.prepare();
  ScriptedDialogs boxes;
  WorkerWindow window;
  TestServer server(c.routes);
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.connections = connections;
  if (c.settings) c.settings(settings);
  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window, settings);
  std::thread stopper;
  if (!c.stopAfter.first.empty()) {
    const auto installed = std::find_if(c.files.begin(), c.files.end(), [&](const ClientFile& f) {
      return f.path == c.stopAfter.first;
    });
    stopper = std::thread([&, content = installed->content] {
      const std::string asked = "\"path\": \"" + c.stopAfter.second + "\"";
      const auto ready = [&] {
        const std::vector<std::string> requests = server.Requests();
        return ReadFile(c.stopAfter.first) == content &&
               std::any_of(requests.begin(), requests.end(), [&](const std::string& line) {
                 return line.find(asked) != std::string::npos;
               });
      };
      while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the others arrive
      worker->Terminate();
    });
  }
  RunToEnd(app, *worker);
  if (stopper.joinable()) stopper.join();
  RunOutcome outcome;
  for (const MessageBoxRequest& box : boxes.Boxes())
    outcome.boxes.emplace_back(box.caption, box.text);
  outcome.statusTag = window.status.Tag();
  outcome.status = window.status.Caption();
  outcome.exitCode = window.endedWith;
  outcome.stored = window.stored.Bits();
  outcome.files = FilesHere();  // data.dat among them, and any staging file left behind
  return outcome;
}

// Every file is installed as soon as it arrived whole with its digest: on several connections a
// failure or a stop may leave more files new than on one, or fewer (the requests in flight are
// stopped), but never a file half written or one with the wrong digest, and the run ends the same
// way: the same status, boxes, exit code and stored timestamp.
std::multiset<std::pair<std::u16string, std::u16string>> BoxSet(const RunOutcome& outcome) {
  return {outcome.boxes.begin(), outcome.boxes.end()};
}

void ExpectEveryFileOldOrVerified(const OutcomeCase& c, const RunOutcome& outcome) {
  for (const auto& [path, content] : outcome.files) {
    const auto f = std::find_if(c.files.begin(), c.files.end(), [&](const ClientFile& file) {
      return "./" + OnDisk(file.path).generic_string() == path;
    });
    if (f == c.files.end()) continue;
    const bool verified = content == f->content && (f->hash.empty() || f->hash == Md5Hex(content));
    EXPECT_TRUE(content == "old" || verified) << path;
  }
}

TEST_F(DeliveryRun, EveryVerifiedFileIsInstalledOnEveryConnectionCount) {
  Watchdog watchdog(std::chrono::seconds(400));
  for (const OutcomeCase& c : OutcomeCases()) {
    SCOPED_TRACE(c.name);
    const RunOutcome one = OutcomeOf(c, 1, app);
    if (c.status >= 0) {
      EXPECT_EQ(one.statusTag, c.status) << testing::PrintToString(one);
    }
    ExpectEveryFileOldOrVerified(c, one);
    for (const uint32_t connections : {4u, 16u}) {
      SCOPED_TRACE(connections);
      const RunOutcome many = OutcomeOf(c, connections, app);
      ExpectEveryFileOldOrVerified(c, many);
      EXPECT_EQ(many.statusTag, one.statusTag) << testing::PrintToString(many);
      EXPECT_EQ(BoxSet(many), BoxSet(one)) << testing::PrintToString(many);
      EXPECT_EQ(many.exitCode, one.exitCode);
      EXPECT_EQ(many.stored, one.stored);
      if (one.statusTag == 6) {
        EXPECT_EQ(many, one);  // a whole delivery is whole everywhere
      }
    }
    EXPECT_TRUE(StagingFilesIn().empty() && StagingFilesIn("sub").empty());
  }
}

}  // namespace
