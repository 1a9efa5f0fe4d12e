#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/hash_text.h"
#include "core/store_reference.h"
#include "core/timestamp.h"

namespace publish {

// One entry as files.xml lists it.
struct ManifestEntry {
  std::string path;  // UTF-8, "\" between folders
  int64_t size = 0;  // bytes of the .bz2 stream
  Digest md5{};
  Timestamp timestamp;  // not written for the self entry
  bool critical = false;
  bool once = false;
  // The file's version in the content store, when it has one: written as four attributes after
  // the others, which launchers without the store ignore.
  std::optional<StoreReference> store;
};

// Text of an attribute value: the XML specials written as references, so that any name keeps
// the document well-formed and reads back unchanged.
std::string XmlEscaped(std::string_view text);

// The timestamp's 64-bit pattern as 16 lower-case hexadecimal digits, no prefix.
std::string TimestampText(Timestamp timestamp);

// files.xml: a root element "files" with the list's number, the "self" element first when there
// is one, then one empty element "critical" or "normal" per entry with the attributes path, size,
// hash, timestamp, once="once" when it applies, and the store attributes when the entry has a
// store version. UTF-8 without byte-order mark, one element per
// line.
std::string ManifestText(uint64_t number, const std::optional<ManifestEntry>& self,
                         const std::vector<ManifestEntry>& entries);

}  // namespace publish
