#include "toolkit/dialogs.h"

#include <cstdlib>

// The platform's implementation, defined by the backend the build links (win32 or headless).
Dialogs& PlatformDialogs();

namespace {
Dialogs* installed = nullptr;
}

Dialogs& CurrentDialogs() { return installed ? *installed : PlatformDialogs(); }

void SetDialogs(Dialogs* dialogs) { installed = dialogs; }

MessageResult ShowMessage(std::u16string text, std::u16string caption, MessageIcon icon,
                          MessageButtons buttons) {
  return CurrentDialogs().ShowMessage({std::move(text), std::move(caption), icon, buttons});
}

void ExitProcessWith(int code) {
  CurrentDialogs().ExitProcess(code);
  std::abort();  // an implementation that returned broke its contract
}
