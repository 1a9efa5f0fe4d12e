#include "publish/manifest_writer.h"

#include <cinttypes>
#include <cstdio>

#include "core/manifest.h"

namespace publish {
namespace {

std::string HashText(const Digest& md5) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : md5) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Attribute(std::string_view name, std::string_view value) {
  std::string attribute(" ");
  attribute.append(name).append("=\"").append(XmlEscaped(value)).append("\"");
  return attribute;
}

std::string CommonAttributes(const ManifestEntry& entry) {
  return Attribute("path", entry.path) + Attribute("size", std::to_string(entry.size)) +
         Attribute("hash", HashText(entry.md5));
}

std::string StoreAttributes(const StoreReference& store) {
  return Attribute(kStoreIndexAttribute, Sha256Text(store.index)) +
         Attribute(kStoreIndexSizeAttribute, std::to_string(store.index_size)) +
         Attribute(kStorePackAttribute, Sha256Text(store.pack)) +
         Attribute(kStorePackSizeAttribute, std::to_string(store.pack_size));
}

std::string EntryElement(const ManifestEntry& entry) {
  std::string element = entry.critical ? "<critical" : "<normal";
  element += CommonAttributes(entry) + Attribute("timestamp", TimestampText(entry.timestamp));
  if (entry.once) element += Attribute("once", "once");
  if (entry.store) element += StoreAttributes(*entry.store);
  return element + "/>\n";
}

}  // namespace

std::string XmlEscaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::string TimestampText(Timestamp timestamp) {
  char text[17];
  std::snprintf(text, sizeof text, "%016" PRIx64, timestamp.Bits());
  return text;
}

std::string ManifestText(uint64_t number, const std::optional<ManifestEntry>& self,
                         const std::vector<ManifestEntry>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files" +
                    Attribute(kListNumberAttribute, std::to_string(number)) + ">\n";
  if (self) xml += "<self" + CommonAttributes(*self) + "/>\n";
  for (const ManifestEntry& entry : entries) xml += EntryElement(entry);
  return xml + "</files>\n";
}

}  // namespace publish
