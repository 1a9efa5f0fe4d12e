#include "app/required_resources.h"

#include "core/failure_boxes.h"
#include "core/settings.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

void LoadLauncherSettings(const std::u16string& launcher_folder) {
  if (!LoadSettings(launcher_folder)) RefuseMissingSettings();
}

void RefuseMissingSettings() {
  CurrentDialogs().ShowMessage(NoSettingsBox());
  throw Exception(kNoSettingsError);
}

void LoadPackOrExit(TPngPack& pack, const ResourceId& resource) {
  if (pack.Load(resource) != PackStatus::Loaded) ExitProcessWith(1);
}
