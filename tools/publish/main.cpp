// The publish command line tool; see command_line.h and publish.h.
#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "os/unicode.h"
#include "publish/command_line.h"
#include "toolkit/dialogs.h"

namespace {

// The engine reports through message boxes; a command line tool prints them instead, on
// Windows too, so that a publish run in a script never waits for a click.
class ConsoleDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    std::cerr << "publish: " << os::Utf16ToUtf8(request.caption) << " "
              << os::Utf16ToUtf8(request.text) << "\n";
    return request.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
  }
  void ShowError(const std::u16string& message) override {
    std::cerr << "publish: " << os::Utf16ToUtf8(message) << "\n";
  }
  [[noreturn]] void ExitProcess(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

std::vector<std::string> Arguments([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  // The narrow argv loses what the code page cannot show; the wide command line keeps it.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide && i < count; ++i) {
    const std::wstring text(wide[i]);
    arguments.push_back(os::Utf16ToUtf8(std::u16string(text.begin(), text.end())));
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
#endif
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  ConsoleDialogs dialogs;
  SetDialogs(&dialogs);
  const int code = publish::RunPublish(Arguments(argc, argv), std::cout, std::cerr);
  SetDialogs(nullptr);
  return code;
}
