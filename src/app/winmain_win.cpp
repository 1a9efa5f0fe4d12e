// The launcher's entry: the game folder's lock (one launcher per folder), the support log, COM
// for the shell objects, then the two windows of TMainForm (background first, then foreground)
// and the message loop until the main form closes; the application then destroys both forms.
#include <windows.h>

#include <objbase.h>

#include <optional>
#include <string>

#include "app/launcher_log.h"
#include "app/main_form.h"
#include "app/single_launcher.h"
#include "os/module_folder.h"
#include "os/win32/wide.h"
#include "toolkit/exception.h"
#include "toolkit/log.h"

namespace {

// How long a launcher waits for the one that holds its game folder: a self-update's new
// launcher starts while the old one ends, and a player may start it twice.
constexpr ULONGLONG kFolderWaitMs = 10'000;
constexpr DWORD kFolderPollMs = 100;

// The lock of this game folder, held until the process ends; false when another launcher still
// holds it after the wait. Taken before anything else, the support log included, which the
// other launcher writes.
bool ClaimGameFolder() {
  const std::u16string name = FolderLockName(os::ModuleFolder());
  const ULONGLONG deadline = GetTickCount64() + kFolderWaitMs;
  for (;;) {
    const HANDLE lock = CreateMutexW(nullptr, FALSE, os::Wide(name));
    // Refused access means a launcher of another account holds it; any other failure to make
    // the lock is no reason to keep the player from the game.
    if (!lock) return GetLastError() != ERROR_ACCESS_DENIED;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(lock);  // the lock goes away with its last holder: the other launcher's
    if (GetTickCount64() >= deadline) return false;
    Sleep(kFolderPollMs);
  }
}

struct OtherLauncher {
  std::u16string folderLock;  // of this launcher's folder
  DWORD self = GetCurrentProcessId();
  HWND window = nullptr;
};

// The folder of another process's executable, if the system tells it.
std::optional<std::u16string> ProgramFolderOf(DWORD process_id) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (!process) return std::nullopt;
  wchar_t path[MAX_PATH];
  DWORD length = MAX_PATH;
  const BOOL named = QueryFullProcessImageNameW(process, 0, path, &length);
  CloseHandle(process);
  if (!named) return std::nullopt;
  const std::u16string full = os::FromWide(path, length);
  const size_t separator = full.find_last_of(u"\\/");
  if (separator == std::u16string::npos) return std::nullopt;
  return full.substr(0, separator + 1);
}

// The taskbar window of a launcher of another process in the same game folder.
BOOL CALLBACK FindOtherLauncher(HWND window, LPARAM state) {
  auto& search = *reinterpret_cast<OtherLauncher*>(state);
  wchar_t class_name[16];
  if (GetClassNameW(window, class_name, 16) == 0 || lstrcmpW(class_name, L"TMainForm") != 0 ||
      !(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_APPWINDOW)) {
    return TRUE;
  }
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id == search.self) return TRUE;
  const std::optional<std::u16string> folder = ProgramFolderOf(process_id);
  if (!folder || FolderLockName(*folder) != search.folderLock) return TRUE;
  search.window = window;
  return FALSE;
}

// What a player expects of a second start: the launcher that runs comes to the front.
void BringOtherLauncherToFront() {
  OtherLauncher search{FolderLockName(os::ModuleFolder())};
  EnumWindows(&FindOtherLauncher, reinterpret_cast<LPARAM>(&search));
  if (!search.window) return;
  if (IsIconic(search.window)) ShowWindow(search.window, SW_RESTORE);
  SetForegroundWindow(search.window);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  if (!ClaimGameFolder()) {
    BringOtherLauncherToFront();
    ShowMessage(AlreadyRunningText(), kAlreadyRunningCaption, MessageIcon::Information);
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
