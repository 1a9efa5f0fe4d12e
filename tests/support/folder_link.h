#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "support/temp_folder.h"
#endif

// A symbolic link for a test: made to `target` (which need not exist; a dangling link is a case
// of its own), removed with the object. The link itself is removed, never its target.
//
// Wine 8 gives Windows programs no way to make a link: CreateSymbolicLinkW reports success and
// makes nothing, and FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED (so cmd's mklink /J
// fails too). Under Wine the link is therefore a Unix one, made by /bin/ln, which Wine shows as
// a folder with FILE_ATTRIBUTE_REPARSE_POINT when it leads to a folder, as a plain file when it
// leads to a file, and not at all when it is dangling. Removing one through the Windows API would
// remove its target instead (Wine follows the link), so /bin/rm removes it.
class TestLink {
 public:
  TestLink(std::filesystem::path link, const std::filesystem::path& target)
      : link_(std::move(link)) {
#ifdef _WIN32
    RunUnixShell("ln -s '" + UnixPath(target) + "' '" + UnixPath(link_) + "'");
#else
    std::filesystem::create_symlink(target, link_);
#endif
  }
  ~TestLink() {
#ifdef _WIN32
    try {
      RunUnixShell("rm -f '" + UnixPath(link_) + "'");
    } catch (const std::exception&) {
      // Left for the temporary folder's removal.
    }
#else
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
#endif
  }
  TestLink(const TestLink&) = delete;
  TestLink& operator=(const TestLink&) = delete;

 private:
#ifdef _WIN32
  // Wine's own export, absent on Windows; the last component need not exist.
  static std::string UnixPath(const std::filesystem::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!to_unix) throw std::runtime_error("test links are made with Wine's help");
    char* unix_path = to_unix(std::filesystem::absolute(path).c_str());
    if (!unix_path) throw std::runtime_error("no Unix path for " + path.string());
    std::string result(unix_path);
    HeapFree(GetProcessHeap(), 0, unix_path);
    return result;
  }

  // Wine starts a Unix program from a Windows path but gives no handle to wait on: the script
  // ends by moving its exit status into place, and that file's arrival is waited for.
  static void RunUnixShell(const std::string& script) {
    const TempFolder folder;
    const std::filesystem::path done = std::filesystem::path(folder.Path()) / "status";
    const std::string status = UnixPath(done);
    const std::string command = "Z:\\bin\\sh -c \"" + script + "; echo $? > '" + status +
                                ".part' && mv '" + status + ".part' '" + status + "'\"";
    std::wstring wide(command.size(), L'\0');
    wide.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_UTF8, 0, command.data(), static_cast<int>(command.size()),
                            wide.data(), static_cast<int>(wide.size()))));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, wide.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
      throw std::runtime_error("cannot start /bin/sh for: " + script);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int i = 0; i < 1000 && !std::filesystem::exists(done); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream file(done);
    const std::string code((std::istreambuf_iterator<char>(file)), {});
    if (code != "0\n") throw std::runtime_error("failed (" + code + "): " + script);
  }
#endif

  std::filesystem::path link_;
};
