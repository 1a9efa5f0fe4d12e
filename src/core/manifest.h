#pragma once

#include <string>
#include <string_view>

#include "core/entry_set.h"
#include "core/file_entry.h"

// Reads the update manifest (files.xml, as the server sent it) into the entry set and the
// launcher's own entry. Returns false after showing an "Error in XML file!" box when the
// document is not well-formed or holds a node named "timestamp"; the set and the self entry
// are then left as they were. A bad hash ("Invalid hash: ...") or timestamp ("'0x...' is not a
// valid integer value", also for the pattern of an infinity or a NaN) throws Exception; the set
// then holds the entries before the bad one.
//
// list_number, when given, receives the text of the root element's "number" attribute (empty
// without one): the publisher's number of the list, which only grows from one publish to the
// next. A reader that does not ask for it ignores it.
bool ParseManifest(std::string_view manifest, EntrySet& entries, File& self,
                   std::string* list_number = nullptr);

// The name of the root element's attribute that carries the list's number.
inline constexpr char kListNumberAttribute[] = "number";
