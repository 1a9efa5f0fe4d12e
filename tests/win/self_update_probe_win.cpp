// A Windows program built on the update engine, in two versions for the self-update test.
// Version A runs one update against the address on its command line, printing every box and
// status line, and ends when the run ends or asks the application to terminate. Version B only
// proves that it was started: it writes "probe-b-ran.txt" into its current folder.
#include <cstdio>
#include <string>

#include "core/builtin_texts.h"
#include "core/downloader_thread.h"
#include "core/language_table.h"
#include "core/line_view.h"
#include "os/file.h"
#include "os/module_folder.h"
#include "os/unicode.h"
#include "toolkit/application.h"
#include "toolkit/dialogs.h"

#ifndef PROBE_VERSION
#error PROBE_VERSION names the version: "A" or "B"
#endif

namespace {

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

std::string Utf8(const std::u16string& text) {
  std::string out;
  for (char c : os::Utf16ToUtf8(text)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

class PrintedDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    Print("box " + Utf8(request.caption) + "\t" + Utf8(request.text));
    return MessageResult::Ok;
  }
  void ShowError(const std::u16string& message) override { Print("error " + Utf8(message)); }
  [[noreturn]] void ExitProcess(int code) override {
    Print("exit " + std::to_string(code));
    std::_Exit(code);
  }
};

int RunUpdate(const std::u16string& address) {
  PrintedDialogs dialogs;
  SetDialogs(&dialogs);
  TApplication app;
  LanguageTable texts;
  texts.Replace(BuiltinEnglishTexts());
  DownloadSettings settings;
  settings.address = address;
  settings.gamePath = u"game.exe";
  settings.texts = &texts;
  Timestamp stored;
  LineView view(
      [](int key, const std::u16string& text) {
        Print("status " + std::to_string(key) + " " + Utf8(text));
      },
      [](bool enabled) { Print(std::string("buttons ") + (enabled ? "1" : "0")); },
      [](const MessageBoxRequest& box) { CurrentDialogs().ShowMessage(box); },
      [](int code) { ExitProcessWith(code); },
      [] { RunOnWindowThread([] { Application().Terminate(); }); });
  auto worker = MakeThread<TDownloaderThread>(true, stored, view, settings);
  worker->OnTerminate = [&app] { app.Terminate(); };
  worker->Start();
  app.Run();
  worker->WaitFor();
  Print(worker->ReplacedItself() ? "replaced" : "not replaced");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::string(PROBE_VERSION) == "B") {
    os::WriteWholeFile(u"probe-b-ran.txt", "B " + os::Utf16ToUtf8(os::ModulePath()) + "\n");
    return 0;
  }
  if (argc != 2) {
    std::fputs("usage: probe ADDRESS\n", stderr);
    return 2;
  }
  return RunUpdate(os::Utf8ToUtf16(argv[1]));
}
