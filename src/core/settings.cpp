#include "core/settings.h"

#include <vector>

#include "core/settings_resource.h"
#include "core/stored_timestamp.h"
#include "os/module_folder.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

[[noreturn]] void FailWithoutSettings() {
  ShowMessage(u"No settings. Please use Forgebox.exe", u"Error", MessageIcon::Error);
  throw Exception(u"No resource!");
}

}  // namespace

Settings::Settings(const ResourceId& resource, Timestamp stored) : storedTimestamp(stored) {
  const RcData found = FindRcData(resource);
  if (found.status != ResourceStatus::Ok) FailWithoutSettings();
  std::vector<uint8_t> clear(found.bytes.begin(), found.bytes.end());
  ScrambleSettings(clear);
  SettingsTexts texts;
  if (DecodeSettingsTexts(clear, texts) != SettingsDecodeStatus::Ok) FailWithoutSettings();
  reservedText = std::move(texts[0]);
  address = std::move(texts[1]);
  shortcutName = std::move(texts[2]);
  skipShortcut = SwitchIsOn(texts[3]);
  reservedFlag = SwitchIsOn(texts[4]);
  gamePath = std::move(texts[5]);
}

Settings& ProcessSettings() {
  static Settings settings;
  return settings;
}

void LoadSettings() { LoadSettings(os::ModuleFolder()); }

void LoadSettings(const std::u16string& launcher_folder) {
  Settings& settings = ProcessSettings();
  settings = Settings(kSettingsResourceId, Timestamp());
  settings.storedTimestamp = ReadStoredTimestamp(DataFilePath(launcher_folder, settings.gamePath));
}
