#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/file_entry.h"

// The entries of a manifest, one per distinct path, ordered by path as the user's locale orders
// file names, ignoring letter case (os::CompareIgnoringCase); the empty path comes first. Of
// entries whose paths compare equal, the one inserted first stays and later ones are dropped.
class EntrySet {
 public:
  using Iterator = std::vector<File>::const_iterator;

  EntrySet() = default;
  EntrySet(const EntrySet&) = default;
  EntrySet(EntrySet&&) = default;
  EntrySet& operator=(const EntrySet&) = default;
  EntrySet& operator=(EntrySet&&) = default;
  ~EntrySet();

  // Adds the entry unless one with an equal path is present. Returns whether it was added.
  bool Insert(File entry);
  // Adds the entries in their order, as Insert of each would, but sorting once: the way to fill
  // the set from a whole manifest.
  void InsertAll(std::vector<File> entries);
  // As InsertAll, with the paths' collation ranks made ahead (os::AppendCollationRanks, one per
  // unit of the path), as a reader on several threads makes them: ranks[i] for entry i, in a
  // buffer that outlives the call, or a null view where the path has none.
  void InsertAll(std::vector<File> entries, const std::vector<std::string_view>& ranks);

  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  void Clear();

  Iterator begin() const { return entries_.begin(); }
  Iterator end() const { return entries_.end(); }
  // Moves the entries out in path order and leaves the set empty.
  std::vector<File> TakeAll();

 private:
  std::vector<File> entries_;  // in path order, no two paths equal
  // When the set was filled at once from entries read on several threads: for each entry read,
  // in reading order, where entries_ holds it (or UINT32_MAX where it was dropped). The paths
  // are freed in that order, as they were made.
  std::vector<uint32_t> made_order_;
};
