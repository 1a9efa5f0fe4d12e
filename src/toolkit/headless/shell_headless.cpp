// Without a system shell the headless build does nothing for the window's system requests:
// tests install a Shell of their own (tests/support) to see them.

#include "toolkit/shell.h"

namespace {

class NoShell final : public Shell {
 public:
  void OpenAddress(const std::u16string&) override {}
  bool ModuleLoaded(const std::u16string&) override { return false; }
  std::optional<std::u16string> StartProcess(const std::u16string&) override {
    return std::nullopt;
  }
  bool AddPrivateFont(std::span<const uint8_t>) override { return true; }
  Version SystemVersion() override { return {6, 1}; }
  std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(const TForm&) override { return nullptr; }
  std::optional<std::u16string> DesktopFolder() override { return std::nullopt; }
  ShortcutResult SaveShortcut(const Shortcut&) override { return ShortcutResult::Unavailable; }
  int64_t UnixSeconds() override { return SystemUnixSeconds(); }
};

}  // namespace

Shell& PlatformShell() {
  static NoShell shell;
  return shell;
}
