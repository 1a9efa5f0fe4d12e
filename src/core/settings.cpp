#include "core/settings.h"

#include <vector>

#include "core/settings_resource.h"
#include "core/stored_timestamp.h"

std::optional<Settings> ReadSettings(const ResourceId& resource, Timestamp stored) {
  const RcData found = FindRcData(resource);
  if (found.status != ResourceStatus::Ok) return std::nullopt;
  std::vector<uint8_t> clear(found.bytes.begin(), found.bytes.end());
  ScrambleSettings(clear);
  SettingsTexts texts;
  if (DecodeSettingsTexts(clear, texts) != SettingsDecodeStatus::Ok) return std::nullopt;
  Settings settings;
  settings.storedTimestamp = stored;
  settings.reservedText = std::move(texts[0]);
  settings.address = std::move(texts[1]);
  settings.shortcutName = std::move(texts[2]);
  settings.skipShortcut = SwitchIsOn(texts[3]);
  settings.reservedFlag = SwitchIsOn(texts[4]);
  settings.gamePath = std::move(texts[5]);
  return settings;
}

Settings& ProcessSettings() {
  static Settings settings;
  return settings;
}

bool LoadSettings(const std::u16string& launcher_folder) {
  std::optional<Settings> read = ReadSettings(kSettingsResourceId, Timestamp());
  if (!read) return false;
  Settings& settings = ProcessSettings();
  settings = std::move(*read);
  settings.storedTimestamp = ReadStoredTimestamp(DataFilePath(launcher_folder, settings.gamePath));
  return true;
}
