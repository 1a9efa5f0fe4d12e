// A Windows program that reads its own settings resource as the launcher does (a launcher
// without settings shows their box and raises its error), and its site, game name and number of
// connections through the launcher's own readers, and prints what it found, for the forgebox test.
// Boxes are printed instead of shown.
#include <windows.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "app/connections_setting.h"
#include "app/game_name.h"
#include "app/required_resources.h"
#include "app/site_address.h"
#include "core/settings.h"
#include "core/settings_resource.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

class PrintedDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    std::printf("box: %s | %s\n", os::Utf16ToUtf8(request.text).c_str(),
                os::Utf16ToUtf8(request.caption).c_str());
    return MessageResult::Ok;
  }
  void ShowError(const std::u16string& message) override {
    std::printf("error box: %s\n", os::Utf16ToUtf8(message).c_str());
  }
  [[noreturn]] void ExitProcess(int code) override {
    std::fflush(nullptr);
    ::ExitProcess(static_cast<UINT>(code));
  }
};

BOOL CALLBACK CountLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD, LONG_PTR count) {
  ++*reinterpret_cast<int*>(count);
  return TRUE;
}

int SettingsResourceCount() {
  int count = 0;
  EnumResourceLanguagesW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(10),
                         MAKEINTRESOURCEW(kSettingsResourceId), CountLanguage,
                         reinterpret_cast<LONG_PTR>(&count));
  return count;
}

void PrintText(const char* name, const std::u16string& text) {
  std::printf("%s: %s\n", name, os::Utf16ToUtf8(text).c_str());
}

}  // namespace

int main() {
  PrintedDialogs dialogs;
  SetDialogs(&dialogs);
  std::printf("resources: %d\n", SettingsResourceCount());
  PrintText("site", SiteAddress());
  PrintText("name", GameName());
  std::printf("connections: %u\n", StampedConnections());
  try {
    const std::optional<Settings> read = ReadSettings(kSettingsResourceId, Timestamp());
    if (!read) RefuseMissingSettings();
    const Settings& settings = *read;
    PrintText("reservedText", settings.reservedText);
    PrintText("address", settings.address);
    PrintText("shortcutName", settings.shortcutName);
    PrintText("gamePath", settings.gamePath);
    std::printf("skipShortcut: %d\nreservedFlag: %d\n", settings.skipShortcut,
                settings.reservedFlag);
  } catch (const Exception& error) {
    std::printf("error: %s\n", error.what());
  }
  return 0;
}
