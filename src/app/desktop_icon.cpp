#include "app/desktop_icon.h"

#include "toolkit/exception.h"
#include "toolkit/log.h"
#include "toolkit/shell.h"

void CreateDesktopIcon(const std::u16string& target, const std::u16string& linkName,
                       const std::u16string& workingFolder, const std::u16string& description) {
  if (linkName.empty()) return;
  Shell& shell = CurrentShell();
  const std::optional<std::u16string> desktop = shell.DesktopFolder();
  // Without a desktop folder the path would name a file beside the launcher instead.
  if (!desktop) return;
  const std::u16string path = *desktop + u"\\" + linkName + u".lnk";
  const Shell::ShortcutResult result =
      shell.SaveShortcut({path, description, target, workingFolder});
  if (result == Shell::ShortcutResult::IconLocationRefused)
    throw Exception(u"Assertion failure (Misc, line 34)");
  if (result == Shell::ShortcutResult::Saved) LogLine(u"shortcut " + path);
}
