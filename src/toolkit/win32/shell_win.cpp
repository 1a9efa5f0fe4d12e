// The window's system services on Windows: the shell, processes, private fonts, the taskbar list
// object and shell links. COM objects are used on the window thread, which the launcher's entry
// initialises for COM.
#include <windows.h>

#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>
#include <vector>

#include "os/win32/wide.h"
#include "toolkit/form.h"
#include "toolkit/shell.h"

namespace {

// The system's text for an error code ("The system cannot find the file specified."), or the
// code itself when the system has none.
std::u16string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = length ? os::FromWide(text, length) : std::u16string();
  if (text) LocalFree(text);
  while (!message.empty() &&
         (message.back() == u'\n' || message.back() == u'\r' || message.back() == u' ')) {
    message.pop_back();
  }
  if (message.empty()) {
    const std::string digits = "error " + std::to_string(code);
    message.assign(digits.begin(), digits.end());
  }
  return message;
}

// Holds one COM interface and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (pointer_) pointer_->Release();
  }
  T* operator->() const { return pointer_; }
  T* Get() const { return pointer_; }
  void** Out() { return reinterpret_cast<void**>(&pointer_); }
  T* Take() {
    T* taken = pointer_;
    pointer_ = nullptr;
    return taken;
  }

 private:
  T* pointer_ = nullptr;
};

class TaskbarList final : public TaskbarProgress {
 public:
  TaskbarList(ITaskbarList3* list, HWND window) : list_(list), window_(window) {}
  ~TaskbarList() override { list_->Release(); }
  TaskbarList(const TaskbarList&) = delete;
  TaskbarList& operator=(const TaskbarList&) = delete;

  void SetProgressValue(int64_t completed, int64_t total) override {
    list_->SetProgressValue(window_, static_cast<ULONGLONG>(completed < 0 ? 0 : completed),
                            static_cast<ULONGLONG>(total < 0 ? 0 : total));
  }
  void SetProgressState(State state) override {
    list_->SetProgressState(window_, state == State::Normal ? TBPF_NORMAL : TBPF_NOPROGRESS);
  }

 private:
  ITaskbarList3* list_;
  HWND window_;
};

class Win32Shell final : public Shell {
 public:
  void OpenAddress(const std::u16string& address) override {
    const std::u16string text = address;
    ShellExecuteW(nullptr, L"open", os::Wide(text), nullptr, nullptr, SW_SHOW);
  }

  bool ModuleLoaded(const std::u16string& full_path) override {
    const std::u16string path = full_path;
    return GetModuleHandleW(os::Wide(path)) != nullptr;
  }

  std::optional<std::u16string> StartProcess(const std::u16string& command_line) override {
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(L'\0');  // CreateProcessW may write into the command line
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      return SystemMessage(GetLastError());
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return std::nullopt;
  }

  bool AddPrivateFont(std::span<const uint8_t> font) override {
    DWORD installed = 0;
    return AddFontMemResourceEx(const_cast<uint8_t*>(font.data()), static_cast<DWORD>(font.size()),
                                nullptr, &installed) != nullptr;
  }

  Version SystemVersion() override {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!GetVersionExW(&info)) return {};
#pragma GCC diagnostic pop
    return {info.dwMajorVersion, info.dwMinorVersion};
  }

  std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(const TForm& main_form) override {
    ComPtr<ITaskbarList3> list;
    if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3,
                                list.Out())))
      return nullptr;
    if (FAILED(list->HrInit())) return nullptr;
    return std::make_unique<TaskbarList>(list.Take(), static_cast<HWND>(main_form.Handle()));
  }

  std::optional<std::u16string> DesktopFolder() override {
    wchar_t folder[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_DESKTOPDIRECTORY, FALSE))
      return std::nullopt;
    return os::FromWide(folder, wcslen(folder));
  }

  ShortcutResult SaveShortcut(const Shortcut& shortcut) override {
    ComPtr<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.Out())))
      return ShortcutResult::Unavailable;
    ComPtr<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.Out())))
      return ShortcutResult::Unavailable;
    const Shortcut texts = shortcut;  // NUL-terminated copies for the interface
    link->SetDescription(os::Wide(texts.description));
    link->SetPath(os::Wide(texts.target));
    link->SetWorkingDirectory(os::Wide(texts.workingFolder));
    if (link->SetIconLocation(os::Wide(texts.target), 0) != S_OK)
      return ShortcutResult::IconLocationRefused;
    file->Save(os::Wide(texts.path), FALSE);
    return ShortcutResult::Saved;
  }

  int64_t UnixSeconds() override { return SystemUnixSeconds(); }
};

}  // namespace

Shell& PlatformShell() {
  static Win32Shell shell;
  return shell;
}
