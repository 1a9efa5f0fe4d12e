#include "app/game_name.h"

#include "toolkit/resources.h"

std::u16string GameName() {
  const RcData found = FindRcData(kGameNameResource);
  if (found.status != ResourceStatus::Ok) return kDefaultGameName;
  std::u16string name = NameResourceText(found.bytes);
  // A resource forgebox did not write (edited by hand, cut short) must not blank the caption.
  if (!GameNameDefect(name).empty()) return kDefaultGameName;
  return name;
}
