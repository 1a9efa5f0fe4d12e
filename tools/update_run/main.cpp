// update-run: the launcher's engine without a window, for operators' checks and end-to-end tests.
//
// update-run --address URL --game-path PATH [--full-check] [--as-launcher] [--connections N] ...
//   One update of a client folder, its delivery with up to N requests in flight (1 to 16,
//   default 1; the outcome is the same for every N); the current folder is the game folder. The
//   list's self entry is one more file of the folder: checked by its content and, when missing or
//   different, delivered into the folder like any other file, so that a second run finds everything
//   up to date. With --as-launcher the run does what the launcher does instead: it compares its own
//   file with the self entry and, when they differ, downloads the new launcher and writes
//   update.bat (never started here). Every event the window would show is printed on standard
//   output, one line each:
//   status KEY TEXT     the status line was applied (KEY is the status key)
//   box CAPTION<TAB>TEXT  a message box (answered OK)
//   error MESSAGE       the standard error box
//   buttons 0|1         the start and full-check buttons were disabled or enabled
//   script PATH ...     a self-update wrote update.bat at PATH; it is not started here
//   exit CODE           the launcher would end here with CODE (also after a self-update: it
//                       would end and leave the swap to its script)
//   log LINE            a line of the launcher's support log
//   end                 the run is over
//   The exit status is 0 when the run ended on "Download complete" or "All files are up to date"
//   (status 6 or 7) or handed over to a self-update, and otherwise the launcher's own non-zero
//   exit code or 1: a failed run, a refused list. With --public-key, the run trusts only an
//   update list that key signed (files.xml.sig). A transfer that fails is not tried again unless
//   --retry-for SECONDS says for how long, in all, transient failures (no connection, a time-out,
//   a reply cut, a server error) are tried again with growing pauses, as the launcher does for
//   300 seconds.
//
// update-run --check-server --address URL [--ca-bundle FILE] [--public-key PUBLIC.pem]
//            [--connections N] [--time-limit SECONDS]
//   Whether the server serves what its list promises: files.xml (and its signature with a key),
//   then every stream fetched as the launcher fetches it, decoded and checked against its entry.
//   One "fault: NAME: what" line per fault and a summary line; no folder is needed or written.
//   The whole check ends at its time limit (default 6 hours, at most a week), the streams it did
//   not reach counted in one fault. Exit status 0 when the server is sound, 1 when it is not.
//
// In every text a line break is written as \n and every other control character as \xHH (C1
// controls, the Unicode line and paragraph separators and the bidirectional marks and overrides
// as \uHHHH), so that no name from the server can start a line of its own or reorder one. A
// wrong command line exits with 2.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "check_server.h"
#include "core/builtin_texts.h"
#include "core/ca_bundle.h"
#include "core/downloader_thread.h"
#include "core/failure_boxes.h"
#include "core/language_table.h"
#include "core/launcher_folder.h"
#include "core/line_view.h"
#include "core/run_context.h"
#include "core/run_steps.h"
#include "core/status_key.h"
#include "core/stored_timestamp.h"
#include "core/update_signature.h"
#include "escaped_text.h"
#include "os/clock.h"
#include "os/unicode.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/log.h"

namespace {

constexpr char kUsage[] =
    "usage: update-run --address URL --game-path PATH [--full-check] [--as-launcher]\n"
    "                  [--ca-bundle FILE] [--public-key PUBLIC.pem] [--connections N (1-16,\n"
    "                  default 4)] [--retry-for SECONDS (0-604800, default 0)]\n"
    "       update-run --check-server --address URL [--ca-bundle FILE]\n"
    "                  [--public-key PUBLIC.pem] [--connections N (1-16, default 4)]\n"
    "                  [--time-limit SECONDS (0-604800, default 21600)]\n";

// The key of the status line printed last: the run's outcome when it ends.
std::atomic<int> last_status{0};

bool EndedUpToDate() {
  const int key = last_status.load();
  return key == StatusTag(StatusKey::DownloadComplete) || key == StatusTag(StatusKey::AllUpToDate);
}

// The launcher ends with 0 also after a failed delivery: a run that did not bring the client up
// to date must not look like a success to the operator's script.
int ExitStatus(int launcher_code) {
  if (launcher_code != 0) return launcher_code;
  return EndedUpToDate() ? 0 : 1;
}

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

class PrintingDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    Print("box " + Escaped(request.caption) + "\t" + Escaped(request.text));
    return request.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
  }
  void ShowError(const std::u16string& message) override { Print("error " + Escaped(message)); }
  [[noreturn]] void ExitProcess(int code) override {
    Print("exit " + std::to_string(code));
    std::_Exit(ExitStatus(code));
  }
};

struct Options {
  std::u16string address;
  std::u16string gamePath;
  bool fullCheck = false;
  bool asLauncher = false;
  bool checkServer = false;
  std::optional<unsigned> connections;
  std::optional<unsigned> timeLimit;
  std::optional<unsigned> retryFor;
  std::optional<std::u16string> caBundle;
  std::optional<std::string> publicKeyFile;
};

// A whole decimal number from 1 to 16.
std::optional<unsigned> ParseConnections(const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const unsigned value = static_cast<unsigned>(std::stoul(text));
  if (value < 1 || value > 16) return std::nullopt;
  return value;
}

// A whole decimal number of seconds from 0 to a week.
std::optional<unsigned> ParseSeconds(const std::string& text) {
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const auto value = static_cast<unsigned>(std::stoul(text));
  if (value > ServerCheckOptions::kMostCheckSeconds) return std::nullopt;
  return value;
}

// Whether the options make one of the two commands: a run needs a game path, a server check
// takes none of a run's options, and only a server check takes a time limit.
bool IsWholeCommand(const Options& options, bool has_address, bool has_game_path) {
  if (!has_address) return false;
  if (options.timeLimit && !options.checkServer) return false;
  if (options.retryFor && options.checkServer) return false;
  if (options.checkServer) return !has_game_path && !options.fullCheck && !options.asLauncher;
  return has_game_path;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  bool has_address = false, has_game_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--address" && has_value) {
      options.address = os::Utf8ToUtf16(argv[++i]);
      has_address = true;
    } else if (arg == "--game-path" && has_value) {
      options.gamePath = os::Utf8ToUtf16(argv[++i]);
      has_game_path = true;
    } else if (arg == "--ca-bundle" && has_value) {
      options.caBundle = os::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--public-key" && has_value) {
      options.publicKeyFile = argv[++i];
    } else if (arg == "--connections" && has_value) {
      options.connections = ParseConnections(argv[++i]);
      if (!options.connections) return std::nullopt;
    } else if (arg == "--time-limit" && has_value) {
      options.timeLimit = ParseSeconds(argv[++i]);
      if (!options.timeLimit) return std::nullopt;
    } else if (arg == "--retry-for" && has_value) {
      options.retryFor = ParseSeconds(argv[++i]);
      if (!options.retryFor) return std::nullopt;
    } else if (arg == "--full-check") {
      options.fullCheck = true;
    } else if (arg == "--as-launcher") {
      options.asLauncher = true;
    } else if (arg == "--check-server") {
      options.checkServer = true;
    } else {
      return std::nullopt;
    }
  }
  if (!IsWholeCommand(options, has_address, has_game_path)) return std::nullopt;
  return options;
}

// The PEM text of the key file, when it holds an Ed25519 public key.
std::optional<std::string> ReadPublicKeyFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string pem{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (!file.good() && !file.eof()) return std::nullopt;
  if (!PublicKey::FromPem(pem)) return std::nullopt;
  return pem;
}

int CheckServerCommand(const Options& options, const std::string& public_key) {
  const std::string address = os::Utf16ToUtf8(options.address);
  if (address.empty() || address.back() != '/') {
    std::fputs("update-run: the address must end with \"/\"\n", stderr);
    return 2;
  }
  return CheckServer(
      {.address = address,
       .caBundle = options.caBundle ? os::Utf16ToUtf8(*options.caBundle) : "",
       .publicKeyPem = public_key,
       .connections = options.connections.value_or(4),
       .timeLimitSeconds = options.timeLimit.value_or(ServerCheckOptions::kDefaultCheckSeconds)});
}

int UpdateRun(const Options& options, const std::string& public_key) {
  PrintingDialogs dialogs;
  SetDialogs(&dialogs);
  SetLogSink([](std::u16string_view line) { Print("log " + Escaped(std::u16string(line))); });
  SetLauncherFolder((std::filesystem::current_path() / "").u16string());
  TApplication app;

  Timestamp stored;
  try {
    stored = ReadStoredTimestamp(DataFilePath(LauncherFolder(), options.gamePath));
  } catch (const std::exception& error) {
    Print("error " + Escaped(std::string(error.what())));
  }

  LanguageTable texts;
  texts.Replace(BuiltinEnglishTexts());
  DownloadSettings settings;
  settings.address = options.address;
  settings.gamePath = options.gamePath;
  settings.texts = &texts;
  settings.fullCheck = options.fullCheck;
  settings.caBundlePath = options.caBundle ? *options.caBundle : DefaultCaBundle(LauncherFolder());
  settings.publicKey = public_key;
  settings.selfAsFolderFile = !options.asLauncher;
  settings.connections = options.connections.value_or(DownloadSettings::kDefaultConnections);
  settings.limits.retryOutageSeconds = options.retryFor.value_or(0);

  LineView view(
      [](int key, const std::u16string& text) {
        last_status = key;
        Print("status " + std::to_string(key) + " " + Escaped(text));
      },
      [](bool enabled) { Print(std::string("buttons ") + (enabled ? "1" : "0")); },
      [](const MessageBoxRequest& box) { CurrentDialogs().ShowMessage(box); },
      [](int code) { ExitProcessWith(code); },
      [] { RunOnWindowThread([] { Application().Terminate(); }); });
  const CurlGlobal transfers;  // one reference for the whole run
  if (const std::optional<WorkerStartFault> fault = RunStartFault(settings)) {
    CurrentDialogs().ShowMessage(WorkerStartBox(*fault));
    ExitProcessWith(WorkerStartExitCode(*fault));
  }
  // The run's steps on this thread, the window thread: no worker thread and no message loop;
  // the checkers' calls to it run while it waits for them.
  RunContext run(
      settings, view, [] { return os::PerformanceCounter(); }, [] { return false; });
  if (RunSteps(run, stored).Run() == StepResult::HandedOver) {
    Print("script " + Escaped(LauncherFolder() + u"update.bat") +
          " written, not started: its commands are for Windows");
    Print("exit 0");
    return 0;
  }
  Print("end");
  return ExitStatus(0);
}

// Whether the operator asked how to use the tool: then nothing else on the line counts.
bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (AsksForHelp(argc, argv)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string public_key;
  if (options->publicKeyFile) {
    const std::optional<std::string> pem = ReadPublicKeyFile(*options->publicKeyFile);
    if (!pem) {
      std::fputs(
          ("update-run: " + *options->publicKeyFile + " holds no Ed25519 public key in PEM form\n")
              .c_str(),
          stderr);
      return 2;
    }
    public_key = *pem;
  }
  return options->checkServer ? CheckServerCommand(*options, public_key)
                              : UpdateRun(*options, public_key);
}
