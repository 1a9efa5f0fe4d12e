// The launcher's entry: the game folder's lock (one launcher per folder), the support log, COM
// for the shell objects, then the two windows of TMainForm (background first, then foreground)
// and the message loop until the main form closes; the application then destroys both forms.
#include <windows.h>

#include <objbase.h>

#include "app/launcher_log.h"
#include "app/main_form.h"
#include "app/single_launcher.h"
#include "os/module_folder.h"
#include "os/win32/wide.h"
#include "toolkit/exception.h"
#include "toolkit/log.h"

namespace {

// The lock of this game folder, held until the process ends; false when another launcher holds
// it. Taken before anything else, the support log included, which the other launcher writes.
bool ClaimGameFolder() {
  const std::u16string name = FolderLockName(os::ModuleFolder());
  const HANDLE lock = CreateMutexW(nullptr, FALSE, os::Wide(name));
  // Refused access means a launcher of another account holds it; any other failure to make the
  // lock is no reason to keep the player from the game.
  if (!lock) return GetLastError() != ERROR_ACCESS_DENIED;
  return GetLastError() != ERROR_ALREADY_EXISTS;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (!ClaimGameFolder()) {
    ShowMessage(kAlreadyRunningText, kAlreadyRunningCaption, MessageIcon::Information);
    return 0;
  }
  LauncherLog log(os::ModuleFolder());
  SetLogSink([&log](std::u16string_view line) { log.Line(line); });
  LoggingDialogs dialogs(CurrentDialogs());
  SetDialogs(&dialogs);
  LogLine(u"launcher " + os::ModulePath());
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  try {
    TApplication application;
    CreateForm(MainForm);
    CreateForm(MainFormFG);
    application.Run();
    // The run has ended (the player started the game, or a new launcher takes over): the
    // process ends at once, as the close button ends it, once the worker is done. Destroying
    // the windows one by one first would cost two seconds each under Wine without a window
    // manager, and a self-update's script waits only about two seconds before it replaces
    // this file.
    if (MainForm) MainForm->worker.reset();
    ExitProcessWith(0);
  } catch (const Exception& error) {
    CurrentDialogs().ShowError(error.Message());
  } catch (...) {
    CurrentDialogs().ShowError(u"");
  }
  LogLine(u"exit 0");
  SetLogSink(nullptr);
  return 0;
}
