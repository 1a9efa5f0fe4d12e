#include "app/connections_setting.h"

#include <optional>
#include <string>

#include "core/download_settings.h"
#include "os/unicode.h"
#include "toolkit/log.h"
#include "toolkit/resources.h"

namespace {

constexpr uint32_t kDefault = DownloadSettings::kDefaultConnections;
// Enough of a damaged text to recognise it, without letting it flood the log.
constexpr size_t kShownUnits = 24;

uint32_t UnfitConnections(const std::u16string& why) {
  LogLine(u"connections resource unfit (" + why + u"): using " +
          os::DecimalText(int64_t{kDefault}));
  return kDefault;
}

// The text quoted for the log on one line: control characters become "?".
std::u16string Quoted(const std::u16string& text) {
  std::u16string shown = u"\"";
  for (const char16_t unit : text.substr(0, kShownUnits))
    shown.push_back(unit < 0x20 ? u'?' : unit);
  return shown + (text.size() > kShownUnits ? u"...\"" : u"\"");
}

}  // namespace

uint32_t StampedConnections() {
  const RcData found = FindRcData(kConnectionsResource);
  if (found.status == ResourceStatus::NotFound) return kDefault;
  if (found.status != ResourceStatus::Ok) return UnfitConnections(u"it cannot be loaded");
  const std::optional<std::u16string> text = ConnectionsResourceText(found.bytes);
  if (!text) return UnfitConnections(u"an odd number of bytes");
  if (const std::optional<uint32_t> count = ParseConnections(*text)) return *count;
  return UnfitConnections(Quoted(*text) + u" " + os::Utf8ToUtf16(ConnectionsDefect(*text)));
}
