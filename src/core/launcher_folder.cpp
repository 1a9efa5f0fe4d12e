#include "core/launcher_folder.h"

#include "os/module_folder.h"

namespace {
std::u16string chosen;
}  // namespace

std::u16string LauncherFolder() { return chosen.empty() ? os::ModuleFolder() : chosen; }

void SetLauncherFolder(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'\\' && folder.back() != u'/') folder += u'\\';
  chosen = std::move(folder);
}
