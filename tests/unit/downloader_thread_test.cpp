// The update worker's manifest transfer against a real HTTP(S) server on loopback.
#include "core/downloader_thread.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

#include "core/failure_boxes.h"
#include "os/file.h"
#include "support/current_folder.h"
#include "support/temp_folder.h"
#include "support/test_server.h"
#include "support/watchdog.h"
#include "support/worker_harness.h"
#include "toolkit/log.h"

namespace {

// What the window showed each time the worker read the clock inside a transfer: the first read
// is the transfer's start, every later one comes with a received chunk, before that chunk's
// changes are applied.
struct Sighting {
  int64_t fileMax, filePosition, totalMax, totalPosition;
  std::u16string download, speed;
};

// A worker whose clock is the test's: with a target speed set, every chunk arrives exactly as
// fast as that speed says.
class ObservedWorker : public TDownloaderThread {
 public:
  ObservedWorker(WorkerWindow& window, const DownloadSettings& settings, double speed = 0)
      : TDownloaderThread(true, window.stored, window, settings), window_(window), speed_(speed) {}

  std::vector<Sighting> sightings;
  uint64_t LeftToDeliver() const { return TotalBytes(); }

 protected:
  int64_t ReadCounter() override {
    // The window thread is idle while the worker runs: it only ever changes the controls
    // inside a synchronized call that this thread waits for.
    sightings.push_back({window_.file.Max(), window_.file.Position(), window_.total.Max(),
                         window_.total.Position(), window_.download.Caption(),
                         window_.speed.Caption()});
    if (speed_ <= 0) return TDownloaderThread::ReadCounter();
    return static_cast<int64_t>(static_cast<double>(ManifestBytes()) *
                                static_cast<double>(CounterFrequency()) / speed_);
  }

 private:
  WorkerWindow& window_;
  double speed_;
};

std::string ManifestRoute(const std::string& headers, const std::string& body_json,
                          int chunk = 16384) {
  return R"({"/files.xml": {"headers": [)" + headers + R"(], )" + body_json + R"(, "chunk": )" +
         std::to_string(chunk) + "}}";
}

constexpr char kTimestampManifest[] = R"("body": "<files><timestamp/></files>")";

class ManifestTransfer : public testing::Test {
 protected:
  Watchdog watchdog;  // a transfer that waits for ever fails the run instead of hanging it
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
};

// The end of a run that did not bring the client up to date: the transfer labels hidden and
// emptied and both buttons enabled. Both bars stay where the list's transfer, which moves them
// together, left them: only a complete run ends with them full (at 1 of 1).
void ExpectEndStepsRan(const WorkerWindow& window) {
  EXPECT_EQ(window.file.Position(), window.total.Position());
  EXPECT_EQ(window.file.Max(), window.total.Max());
  EXPECT_NE(window.total.Max(), 1);
  EXPECT_EQ(window.download.Caption(), u"");
  EXPECT_EQ(window.speed.Caption(), u"");
  EXPECT_FALSE(window.download.Visible());
  EXPECT_FALSE(window.speed.Visible());
  EXPECT_TRUE(window.start.Enabled());
  EXPECT_TRUE(window.check.Enabled());
}

TEST_F(ManifestTransfer, ContentLengthSetsBothBarsBeforeTheFirstChunk) {
  TestServer server(ManifestRoute(R"(["Content-Length", "2048"])",
                                  R"("body_repeat": {"text": "x", "count": 2048})"));
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *worker);

  ASSERT_GE(worker->sightings.size(), 2u);
  const Sighting& first_chunk = worker->sightings[1];
  EXPECT_EQ(first_chunk.fileMax, 2048);
  EXPECT_EQ(first_chunk.filePosition, 0);
  EXPECT_EQ(first_chunk.totalMax, 2048);
  EXPECT_EQ(first_chunk.totalPosition, 0);
}

TEST_F(ManifestTransfer, ContentLengthInAnotherLetterCaseIsNotRecognised) {
  TestServer server(ManifestRoute(R"(["content-length", "2048"])",
                                  R"("body_repeat": {"text": "x", "count": 2048})"));
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *worker);

  ASSERT_GE(worker->sightings.size(), 2u);
  EXPECT_EQ(worker->sightings[1].fileMax, 100);  // the bars keep the maxima they had
  EXPECT_EQ(worker->sightings[1].totalMax, 100);
}

TEST_F(ManifestTransfer, AmountTextCountsDecimalMegabytes) {
  TestServer server(ManifestRoute(R"(["Content-Length", "3000000"])",
                                  R"("body_repeat": {"text": "x", "count": 3000000})", 100000));
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *worker);

  std::set<std::u16string> amounts;
  for (const Sighting& s : worker->sightings) amounts.insert(s.download);
  EXPECT_TRUE(amounts.count(u"1.5 MB of 3.0 MB")) << amounts.size() << " texts seen";
}

// The worker's average over the whole transfer, in each unit. (The exact thresholds are a matter
// of the formatting alone, tested with it: a clock made of whole ticks cannot hit 1,000.0 B/s
// to the last bit.)
TEST_F(ManifestTransfer, SpeedTextIsTheAverageSoFar) {
  const struct {
    double speed;
    std::u16string text;
  } cases[] = {{999.6, u"1000 B/s"}, {2400.0, u"2 KB/s"}, {3'000'000.0, u"3.0 MB/s"}};
  TestServer server(ManifestRoute(R"(["Content-Length", "200000"])",
                                  R"("body_repeat": {"text": "x", "count": 200000})", 20000));
  for (const auto& c : cases) {
    WorkerWindow case_window;
    auto worker = MakeThread<ObservedWorker>(
        case_window, case_window.Settings(Utf16(server.BaseUrl())), c.speed);
    RunToEnd(app, *worker);
    std::set<std::u16string> speeds;
    for (const Sighting& s : worker->sightings) speeds.insert(s.speed);
    speeds.erase(u"");
    EXPECT_EQ(speeds, std::set<std::u16string>{c.text}) << c.speed;
  }
}

TEST_F(ManifestTransfer, ARedirectIsNotFollowed) {
  TestServer server(R"({"/files.xml": {"status": 302, "headers": [["Location", "/real.xml"],
                         ["Content-Length", "0"]]},
                        "/real.xml": {"body": "<files><timestamp/></files>"}})");
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *worker);

  EXPECT_EQ(server.Requests().size(), 1u);
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Error in XML file!");  // the empty body was the manifest
  ExpectEndStepsRan(window);
}

// sentence: the one that ends the box with its cause (none when only the box's own words apply).
void ExpectFailedManifestTransfer(const ScriptedDialogs& dialogs, const WorkerWindow& window,
                                  const std::u16string& sentence = u"") {
  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].caption, u"Unable to download...");
  EXPECT_EQ(boxes[0].text, u"files.xml" + sentence);
  EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
  EXPECT_EQ(window.status.Caption(), u"Could not update files");
  EXPECT_EQ(window.status.Tag(), 3);
  ExpectEndStepsRan(window);
}

// A wrong base address gets the server's 404 page: a failed transfer of the list, never a list
// to parse. The support log tells the operator which address failed, with what status and why.
const std::u16string kUnreachable =
    u"\n\nThe server could not be reached. Check your internet connection, then press CHECK or "
    u"start the launcher again.";

TEST_F(ManifestTransfer, AnErrorStatusIsAFailedTransferNamedInTheLog) {
  std::vector<std::u16string> logged;
  SetLogSink([&logged](std::u16string_view line) { logged.emplace_back(line); });
  TestServer server("{}");  // every path answers 404 with an HTML page
  auto base = server.BaseUrl();
  base.insert(base.find("//") + 2, "player:secret@");
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(base)));
  RunToEnd(app, *worker);
  SetLogSink(nullptr);

  ExpectFailedManifestTransfer(
      dialogs, window, u"\n\nThe server answered with an error (404). Please try again later.");
  const std::u16string expected = u"transfer failed: " + Utf16(server.BaseUrl()) +
                                  u"files.xml (HTTP 404): The requested URL returned error: 404";
  EXPECT_EQ(std::count(logged.begin(), logged.end(), expected), 1)
      << testing::PrintToString(logged);
}

TEST_F(ManifestTransfer, AFailedTransferIsReportedAndTheRunEnds) {
  int closed_port = 0;
  {
    TestServer server("{}");
    closed_port = server.Port();
  }
  auto worker = MakeThread<ObservedWorker>(
      window, window.Settings(Utf16("http://127.0.0.1:" + std::to_string(closed_port) + "/")));
  RunToEnd(app, *worker);
  ExpectFailedManifestTransfer(dialogs, window, kUnreachable);
}

TEST_F(ManifestTransfer, AnUntrustedCertificateFails) {
  TestServer server(ManifestRoute("", kTimestampManifest), TestServer::Scheme::Https);
  auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
  RunToEnd(app, *worker);
  ExpectFailedManifestTransfer(dialogs, window);
}

TEST_F(ManifestTransfer, ACertificateFromTheConfiguredAuthorityPasses) {
  TestServer server(ManifestRoute("", kTimestampManifest), TestServer::Scheme::Https);
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.caBundlePath = Utf16(server.CaFile());
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);

  const auto boxes = dialogs.Boxes();
  ASSERT_EQ(boxes.size(), 1u);  // the body arrived whole and reached the parser
  EXPECT_EQ(boxes[0].caption, u"Error in XML file!");
  EXPECT_EQ(boxes[0].text, u"Invalid XML (contains <timestamp />)!");
}

// The worker shows the boxes the list reader describes: the warnings of its paths in order, then
// its failure. Only a bad entry reports the update as failed; a list that is not well formed
// leaves the status line empty.
TEST(ManifestBoxes, TheWarningsComeFirstAndOnlyABadEntryFailsTheUpdate) {
  const std::string long_path(9000, 'p');
  const struct {
    const char* name;
    std::string list;
    std::vector<MessageBoxRequest> boxes;
    std::u16string status;
  } cases[] = {
      {"a long path, then a bad entry",
       "<files><normal path='" + long_path +
           "' hash='900150983cd24fb0d6963f7d28e17f72'/><normal path='b' hash='zz'/></files>",
       {{u"Too long: \"" + std::u16string(9000, u'p') + u"\"", u"Warning", MessageIcon::Warning},
        {u"Invalid hash: zz\n\nThe launcher refused the update list: the problem is on the game "
         u"server's side, not on your computer. Please try again later.",
         u"Error in XML file!", MessageIcon::Error}},
       u"Could not update files"},
      {"not well formed",
       "<files><normal></files>",
       {{u"Start-end tags mismatch", u"Error in XML file!", MessageIcon::Error}},
       u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Watchdog watchdog;
    TApplication app;
    ScriptedDialogs dialogs;
    WorkerWindow window;
    TestServer server(R"({"/files.xml": {"body": ")" + c.list + R"("}})");
    auto worker = MakeThread<ObservedWorker>(window, window.Settings(Utf16(server.BaseUrl())));
    RunToEnd(app, *worker);

    const std::vector<MessageBoxRequest> boxes = dialogs.Boxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].text, c.boxes[i].text) << i;
      EXPECT_EQ(boxes[i].caption, c.boxes[i].caption) << i;
      EXPECT_EQ(boxes[i].icon, c.boxes[i].icon) << i;
    }
    EXPECT_EQ(window.status.Caption(), c.status);
    EXPECT_EQ(server.Requests().size(), 1u);  // nothing of the list is delivered
    ExpectEndStepsRan(window);
  }
}

struct ManifestLimit {
  const char* name;
  std::string headers;
  size_t length;  // of the body; the limit is 1000 bytes
  bool refused;
  int chunksTaken;  // of the body; -1: one or more
};

class ManifestLimits : public ManifestTransfer,
                       public testing::WithParamInterface<ManifestLimit> {};

// The manifest is kept in memory, so its body is bounded: past the limit it fails as a transfer.
// An announced length past the limit is refused before any of the body is taken.
TEST_P(ManifestLimits, BoundTheBodyKeptInMemory) {
  const ManifestLimit& c = GetParam();
  TestServer server(R"({"/files.xml": {"headers": [)" + c.headers + R"(], "body_repeat": )" +
                    R"({"text": "x", "count": )" + std::to_string(c.length) +
                    R"(}, "chunk": 100, "delay_ms": 20}})");
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.limits.manifestBytes = 1000;
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);

  if (c.refused) {
    ExpectFailedManifestTransfer(dialogs, window);
  } else {
    ASSERT_EQ(dialogs.Boxes().size(), 1u);
    EXPECT_EQ(dialogs.Boxes()[0].caption, u"Error in XML file!");  // the whole body was parsed
  }
  // The first sighting is the transfer's start, every later one a chunk taken.
  if (c.chunksTaken < 0) {
    EXPECT_GT(worker->sightings.size(), 1u);
  } else {
    EXPECT_EQ(worker->sightings.size(), 1u + static_cast<size_t>(c.chunksTaken));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ManifestLimits,
    testing::Values(
        ManifestLimit{"announced_past", R"(["Content-Length", "1001"])", 1001, true, 0},
        ManifestLimit{"unannounced_past", "", 1001, true, -1},
        ManifestLimit{"announced_far_past", R"(["Content-Length", "5000000000"])", 1001, true, 0},
        ManifestLimit{"at_the_limit", R"(["Content-Length", "1000"])", 1000, false, -1}),
    [](const testing::TestParamInfo<ManifestLimit>& param_info) {
      return std::string(param_info.param.name);
    });

// A listener whose queue is full and never accepted from: the kernel drops further connection
// requests, so a client waits for its connection as it would for a server that is not there.
class UnansweringListener {
 public:
  UnansweringListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 0) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("could not listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    for (int& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(filler, reinterpret_cast<sockaddr*>(&address), length);  // in progress or queued
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ~UnansweringListener() {
    for (int filler : fillers_) close(filler);
    close(listener_);
  }
  UnansweringListener(const UnansweringListener&) = delete;
  UnansweringListener& operator=(const UnansweringListener&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  int listener_ = socket(AF_INET, SOCK_STREAM, 0);
  int fillers_[3] = {};
  int port_ = 0;
};

// Ten bytes of the manifest, then nothing for ten minutes.
constexpr char kStalledManifest[] =
    R"({"/files.xml": {"headers": [["Content-Length", "1000"]], )"
    R"("body_repeat": {"text": "x", "count": 1000}, "chunk": 10, "delay_ms": 600000}})";

using std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The launcher waits 30 s for a connection and 60 s for a stalled transfer; these tests lower
// the limits to a second or two, and the fixture's watchdog ends a run that waits for ever.
TEST_F(ManifestTransfer, AServerThatNeverTakesTheConnectionFailsTheTransfer) {
  UnansweringListener listener;
  DownloadSettings settings = window.Settings(Utf16(listener.BaseUrl()));
  settings.limits.connectSeconds = 1;
  const auto start = steady_clock::now();
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);
  ExpectFailedManifestTransfer(dialogs, window, kUnreachable);
  EXPECT_LT(Seconds(steady_clock::now() - start).count(), 10.0);
}

TEST_F(ManifestTransfer, ATransferThatStallsFailsAfterTheLowSpeedTime) {
  TestServer server(kStalledManifest);
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.limits.lowSpeedSeconds = 1;
  const auto start = steady_clock::now();
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);
  ExpectFailedManifestTransfer(dialogs, window);
  // libcurl averages the speed over its last few seconds: the ten bytes count for a while.
  const double elapsed = Seconds(steady_clock::now() - start).count();
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 15.0);
}

// 4 bytes a second stay above the low-speed limit for ever; the average rate ends the transfer.
TEST_F(ManifestTransfer, ATrickleBelowTheAverageRateFailsOnceItsGraceIsOver) {
  TestServer server(R"({"/files.xml": {"headers": [["Content-Length", "400"]], )"
                    R"("body_repeat": {"text": "x", "count": 400}, "chunk": 2, "delay_ms": 500}})");
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.limits.averageGraceSeconds = 1;
  settings.limits.averageBytes = 100;
  const auto start = steady_clock::now();
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);
  ExpectFailedManifestTransfer(dialogs, window);
  const double elapsed = Seconds(steady_clock::now() - start).count();
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 10.0);  // the whole body would take 100 s
}

TEST_F(ManifestTransfer, ASlowTransferThatKeepsMovingIsNotCut) {
  // 20 bytes a second for three seconds, against a limit of one byte a second over one second.
  TestServer server(R"({"/files.xml": {"headers": [["Content-Length", "60"]], )"
                    R"("body_repeat": {"text": "x", "count": 60}, "chunk": 10, "delay_ms": 500}})");
  DownloadSettings settings = window.Settings(Utf16(server.BaseUrl()));
  settings.limits.lowSpeedSeconds = 1;
  auto worker = MakeThread<ObservedWorker>(window, settings);
  RunToEnd(app, *worker);
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"Error in XML file!");  // the whole body arrived
}

// The window going away terminates its worker and waits for it: the transfer must not wait
// for the server, and the run ends without a box that would hold the closing window.
TEST_F(ManifestTransfer, ATerminatedWorkerAbortsItsTransferAtOnce) {
  TestServer server(kStalledManifest);
  auto worker = MakeThread<TDownloaderThread>(true, window.stored, window,
                                              window.Settings(Utf16(server.BaseUrl())));
  steady_clock::time_point asked;
  std::thread stopper([&] {
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the transfer is waiting
    asked = steady_clock::now();
    worker->Terminate();
  });
  RunToEnd(app, *worker);
  const auto ended = steady_clock::now();
  stopper.join();
  EXPECT_LT(Seconds(ended - asked).count(), 3.0);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// The local file is damaged but older than the last complete update: only hashing finds it.
TEST_F(ManifestTransfer, TimestampsAreTrustedOnlyWithAStoredTimestampAndWithoutFullCheck) {
  TestServer server(R"({"/files.xml": {"body": "<files><normal path='data\\x.bin' size='500' )"
                    R"(hash='900150983cd24fb0d6963f7d28e17f72' timestamp='41d0000000000000'/>)"
                    R"(</files>"}})");
  TempFolder folder;
  CurrentFolder current(std::filesystem::path(folder.Path()));
  std::filesystem::create_directory("data");
  os::WriteWholeFile(u"data\\x.bin", "abd");
  const struct {
    bool full_check;
    uint64_t stored;
    uint64_t left_to_deliver;
  } cases[] = {{false, 0x41D9000000000000, 0}, {false, 0, 500}, {true, 0x41D9000000000000, 500}};
  for (const auto& c : cases) {
    WorkerWindow case_window;
    case_window.stored = Timestamp(c.stored);
    DownloadSettings settings = case_window.Settings(Utf16(server.BaseUrl()));
    settings.fullCheck = c.full_check;
    auto worker = MakeThread<ObservedWorker>(case_window, settings);
    RunToEnd(app, *worker);
    EXPECT_EQ(worker->LeftToDeliver(), c.left_to_deliver) << c.full_check << " " << c.stored;
  }
}

// No worker is made for such an address: the factory names the fault, and its caller shows the
// box and ends the process with the fault's exit code.
TEST(DownloaderConstruction, AnAddressWithoutTrailingSlashMakesNoWorker) {
  for (const std::u16string address : {u"http://127.0.0.1/updates", u""}) {
    TApplication app;
    ScriptedDialogs dialogs;
    WorkerWindow window;
    const WorkerStart start =
        MakeDownloaderThread(true, window.stored, window, window.Settings(address));
    EXPECT_EQ(start.worker, nullptr);
    ASSERT_EQ(start.fault, WorkerStartFault::AddressWithoutSlash);
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_TRUE(dialogs.ExitCodes().empty());

    EXPECT_EQ(WorkerStartExitCode(*start.fault), 1);
    const MessageBoxRequest box = WorkerStartBox(*start.fault);
    EXPECT_EQ(box.caption, u"Error");
    EXPECT_EQ(box.text, u"Address is not ending with \"/\"! (Did you use Forgebox?)");
    EXPECT_EQ(box.icon, MessageIcon::Error);
  }
}

TEST(DownloaderConstruction, AnAddressEndingWithASlashMakesASuspendedWorker) {
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
  const WorkerStart start =
      MakeDownloaderThread(true, window.stored, window, window.Settings(u"http://127.0.0.1:1/"));
  EXPECT_FALSE(start.fault.has_value());
  ASSERT_NE(start.worker, nullptr);
  EXPECT_FALSE(start.worker->Started());
}

}  // namespace
