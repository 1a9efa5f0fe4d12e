#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "toolkit/taskbar.h"

class TForm;

// The system services a launcher window uses besides its windows: the shell, processes, fonts,
// the taskbar button and desktop shortcuts. The Windows build talks to the real system; the
// headless build records each request, so that tests see what the window asked for.
class Shell {
 public:
  struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
  };
  struct Shortcut {
    std::u16string path;  // of the .lnk file
    std::u16string description;
    std::u16string target;
    std::u16string workingFolder;
  };
  enum class ShortcutResult { Saved, IconLocationRefused, Unavailable };

  virtual ~Shell() = default;

  // Asks the shell to open address with the verb "open", shown normally; the result is not
  // examined.
  virtual void OpenAddress(const std::u16string& address) = 0;
  // True when a module with this full path is loaded in this process.
  virtual bool ModuleLoaded(const std::u16string& fullPath) = 0;
  // Starts a process from this command line (no application name, no handles inherited, no
  // creation flags, this process's environment and folder). Empty when it started; else the
  // system's text of why it did not.
  virtual std::optional<std::u16string> StartProcess(const std::u16string& commandLine) = 0;
  // Registers a font file held in memory as a private font of the process; false when the
  // system refuses it.
  virtual bool AddPrivateFont(std::span<const uint8_t> font) = 0;
  virtual Version SystemVersion() = 0;
  // The taskbar list object with progress for the window's taskbar button, or nullptr when the
  // system offers none.
  virtual std::unique_ptr<TaskbarProgress> CreateTaskbarProgress(const TForm& mainForm) = 0;
  // The current user's desktop folder (without a trailing separator), if the system tells it.
  virtual std::optional<std::u16string> DesktopFolder() = 0;
  // Writes a shell link: description, target, working folder and the target as its icon, in
  // that order; IconLocationRefused when the icon could not be set (nothing is saved then).
  virtual ShortcutResult SaveShortcut(const Shortcut& shortcut) = 0;
  // The current time as whole seconds since 1 January 1970 (UTC).
  virtual int64_t UnixSeconds() = 0;
};

// The system clock's seconds since 1970, for the platforms' UnixSeconds.
int64_t SystemUnixSeconds();

// The process-wide implementation: the platform's own unless a test installed another.
Shell& CurrentShell();
// Installs an implementation (nullptr restores the platform's own). Window thread only.
void SetShell(Shell* shell);
