#include "core/store_reference.h"

#include <charconv>
#include <pugixml.hpp>

#include "core/path_text.h"
#include "core/store_index.h"

namespace {

std::optional<uint64_t> DecimalSize(std::string_view text, uint64_t largest) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;  // no sign, no space, no other base
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > largest) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<StoreReference> ParseStoreReference(std::string_view index,
                                                  std::string_view index_size,
                                                  std::string_view pack,
                                                  std::string_view pack_size) {
  const std::optional<Sha256Digest> index_name = ParseSha256Text(index);
  const std::optional<Sha256Digest> pack_name = ParseSha256Text(pack);
  const std::optional<uint64_t> index_bytes = DecimalSize(index_size, kMaxStoreIndexBytes);
  const std::optional<uint64_t> pack_bytes = DecimalSize(pack_size, kMaxStorePackBytes);
  if (!index_name || !pack_name || !index_bytes || !pack_bytes ||
      *index_bytes < kStoreIndexHeaderBytes) {
    return std::nullopt;
  }
  return StoreReference{*index_name, *index_bytes, *pack_name, *pack_bytes};
}

std::unordered_map<std::u16string, StoreReference> StoreReferencesOfList(std::string_view list) {
  std::unordered_map<std::u16string, StoreReference> references;
  pugi::xml_document document;
  if (!document.load_buffer(list.data(), list.size(), pugi::parse_default, pugi::encoding_utf8)) {
    return references;
  }
  for (const pugi::xml_node node : document.document_element().children()) {
    const std::string_view name = node.name();
    if (name != "critical" && name != "normal") continue;
    const std::optional<StoreReference> reference =
        ParseStoreReference(node.attribute(kStoreIndexAttribute).value(),
                            node.attribute(kStoreIndexSizeAttribute).value(),
                            node.attribute(kStorePackAttribute).value(),
                            node.attribute(kStorePackSizeAttribute).value());
    if (reference)
      references.try_emplace(DecodePath(node.attribute("path").value()).path, *reference);
  }
  return references;
}
