// Without a display, boxes are written to the standard error stream and answered with their
// first button; an exit ends the process as on Windows.
#include <cstdio>
#include <cstdlib>

#include "os/unicode.h"
#include "toolkit/dialogs.h"

namespace {

class ConsoleDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    std::fprintf(stderr, "[%s] %s\n", os::Utf16ToUtf8(request.caption).c_str(),
                 os::Utf16ToUtf8(request.text).c_str());
    return request.buttons == MessageButtons::YesNo ? MessageResult::Yes : MessageResult::Ok;
  }

  void ShowError(const std::u16string& message) override {
    std::fprintf(stderr, "[Error] %s\n", os::Utf16ToUtf8(message).c_str());
  }

  [[noreturn]] void ExitProcess(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
};

}  // namespace

Dialogs& PlatformDialogs() {
  static ConsoleDialogs dialogs;
  return dialogs;
}
