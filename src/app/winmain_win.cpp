// The launcher's entry: the support log, COM for the shell objects, then the two windows of
// TMainForm (background first, then foreground) and the message loop until the main form
// closes; the application then destroys both forms.
#include <windows.h>

#include <objbase.h>

#include "app/launcher_log.h"
#include "app/main_form.h"
#include "os/module_folder.h"
#include "toolkit/exception.h"
#include "toolkit/log.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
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
    application.DestroyForms();
  } catch (const Exception& error) {
    CurrentDialogs().ShowError(error.Message());
  } catch (...) {
    CurrentDialogs().ShowError(u"");
  }
  LogLine(u"exit 0");
  SetLogSink(nullptr);
  return 0;
}
