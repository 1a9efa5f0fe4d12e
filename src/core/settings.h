#pragma once

#include <optional>
#include <string>

#include "core/timestamp.h"
#include "toolkit/resources.h"

// The operator's settings built into the launcher executable, decoded from the settings
// resource. One process-wide record is filled once at start-up and only read afterwards, except
// for the stored timestamp, which update workers advance.
// A record made empty has all texts empty, both switches off and the stored timestamp zero.
struct Settings {
  std::u16string reservedText;  // kept; nothing reads it
  std::u16string address;       // base address of the update server
  std::u16string shortcutName;  // desktop shortcut file name without ".lnk"
  std::u16string gamePath;      // game executable, relative to the launcher's folder
  bool skipShortcut = false;
  bool reservedFlag = false;  // kept; nothing depends on it
  Timestamp storedTimestamp;
};

// Decodes the RCDATA resource with this identifier; the stored timestamp takes the given value,
// never anything from the resource. None for a missing resource, or one that does not hold six
// whole counted texts: the launcher then shows NoSettingsBox and ends with "No resource!".
std::optional<Settings> ReadSettings(const ResourceId& resource, Timestamp stored);

// The process-wide record, empty until LoadSettings.
Settings& ProcessSettings();

// Fills the process-wide record from resource 64832, then takes the stored timestamp from
// data.dat beside the game executable, under the launcher's folder (ending with its separator).
// False, with the record unchanged, when the resource holds no settings (ReadSettings). A data.dat
// that cannot be read leaves the resource's values with timestamp zero and throws
// os::SystemError.
[[nodiscard]] bool LoadSettings(const std::u16string& launcher_folder);
