#include <windows.h>

#include "os/win32/wide.h"
#include "toolkit/dialogs.h"
#include "toolkit/win32/loop_schedule_win.h"

namespace {

UINT IconFlag(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Error:
      return MB_ICONERROR;
    case MessageIcon::Warning:
      return MB_ICONWARNING;
    case MessageIcon::Information:
      return MB_ICONINFORMATION;
    case MessageIcon::Question:
      return MB_ICONQUESTION;
    case MessageIcon::None:
      break;
  }
  return 0;
}

UINT ButtonsFlag(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::OkCancel:
      return MB_OKCANCEL;
    case MessageButtons::YesNo:
      return MB_YESNO;
    case MessageButtons::Ok:
      break;
  }
  return MB_OK;
}

MessageResult FromId(int id) {
  switch (id) {
    case IDCANCEL:
      return MessageResult::Cancel;
    case IDYES:
      return MessageResult::Yes;
    case IDNO:
      return MessageResult::No;
    default:
      return MessageResult::Ok;
  }
}

class Win32Dialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    const std::u16string text = request.text;  // NUL-terminated copies for the API
    const std::u16string caption = request.caption;
    const loop_schedule::ForeignLoop box_loop;  // timers and paints go on while the box waits
    return FromId(MessageBoxW(nullptr, os::Wide(text), os::Wide(caption),
                              IconFlag(request.icon) | ButtonsFlag(request.buttons)));
  }

  void ShowError(const std::u16string& message) override {
    const std::u16string text = message;
    const loop_schedule::ForeignLoop box_loop;
    MessageBoxW(nullptr, os::Wide(text), L"Error", MB_ICONERROR | MB_OK);
  }

  [[noreturn]] void ExitProcess(int code) override { ::ExitProcess(static_cast<UINT>(code)); }
};

}  // namespace

Dialogs& PlatformDialogs() {
  static Win32Dialogs dialogs;
  return dialogs;
}
