#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/shell.h"

// A Shell for tests: records every request of the window and answers from its settings.
// Installed for the life of the object.
class RecordingShell final : public Shell {
 public:
  RecordingShell() { SetShell(this); }
  ~RecordingShell() override { SetShell(nullptr); }
  RecordingShell(const RecordingShell&) = delete;
  RecordingShell& operator=(const RecordingShell&) = delete;

  struct Taskbar final : TaskbarProgress {
    std::vector<State> states;
    std::vector<std::pair<int64_t, int64_t>> values;
    void SetProgressValue(int64_t completed, int64_t total) override {
      values.emplace_back(completed, total);
    }
    void SetProgressState(State state) override { states.push_back(state); }
  };

  void OpenAddress(const std::u16string& address) override { opened.push_back(address); }
  bool ModuleLoaded(const std::u16string& path) override {
    checkedModules.push_back(path);
    return moduleLoaded;
  }
  std::optional<std::u16string> StartProcess(const std::u16string& commandLine) override {
    started.push_back(commandLine);
    return startFailure;
  }
  bool AddPrivateFont(std::span<const uint8_t> font) override {
    fonts.emplace_back(font.begin(), font.end());
    return acceptFonts;
  }
  Version SystemVersion() override { return version; }
  std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(const TForm& form) override {
    taskbarFor = &form;
    if (!offerTaskbar) return nullptr;
    auto made = std::make_unique<Taskbar>();
    taskbar = made.get();
    return made;
  }
  std::optional<std::u16string> DesktopFolder() override { return desktop; }
  ShortcutResult SaveShortcut(const Shortcut& shortcut) override {
    shortcuts.push_back(shortcut);
    return shortcutResult;
  }
  int64_t UnixSeconds() override { return now; }

  // Answers.
  bool moduleLoaded = false;
  std::optional<std::u16string> startFailure;  // the system's reason, when starts fail
  bool acceptFonts = true;
  bool offerTaskbar = true;
  Version version{6, 1};
  std::optional<std::u16string> desktop = u"C:\\Users\\player\\Desktop";
  ShortcutResult shortcutResult = ShortcutResult::Saved;
  int64_t now = 1700000000;

  // What the window asked for.
  std::vector<std::u16string> opened, checkedModules, started;
  std::vector<std::vector<uint8_t>> fonts;
  std::vector<Shortcut> shortcuts;
  const TForm* taskbarFor = nullptr;
  Taskbar* taskbar = nullptr;
};
