#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/entry_set.h"
#include "core/file_entry.h"

// How reading a manifest ended.
enum class ManifestStatus {
  Ok,
  NotWellFormed,   // the XML parser refused the document
  HoldsTimestamp,  // the document holds a node named "timestamp", anywhere
  BadEntry,        // an entry (the self entry too) with a bad hash or timestamp
};

// What reading a manifest gives besides the entries, as the XML parser's own result does: the
// status, the text that describes a failure, and the warnings of the paths read.
struct ManifestResult {
  ManifestStatus status = ManifestStatus::Ok;
  // The failure as the box names it: the parser's description of what is not well-formed,
  // "Invalid XML (contains <timestamp />)!", or the bad entry's fault ("Invalid hash: ...",
  // "'0x...' is not a valid integer value"). Empty after a success.
  std::u16string description;
  // Each path that reached the length limit, as its warning names it, in the order read (the
  // entries before a bad entry).
  std::vector<std::u16string> tooLongPaths;

  explicit operator bool() const { return status == ManifestStatus::Ok; }
};

// Reads the update manifest (files.xml, as the server sent it) into the entry set and the
// launcher's own entry; it shows nothing. When the document is not well-formed or holds a node
// named "timestamp", the set and the self entry are left as they were. After a bad entry the set
// holds the entries before it (nothing changed after a bad self entry). A path that reached the
// length limit is kept shortened.
//
// list_number, when given, receives the text of the root element's "number" attribute (empty
// without one): the publisher's number of the list, which only grows from one publish to the
// next. A reader that does not ask for it ignores it.
ManifestResult ParseManifest(std::string_view manifest, EntrySet& entries, File& self,
                             std::string* list_number = nullptr);

// The name of the root element's attribute that carries the list's number.
inline constexpr char kListNumberAttribute[] = "number";
