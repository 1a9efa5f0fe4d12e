#pragma once

#include <map>
#include <ranges>
#include <string>
#include <vector>

#include "core/file.h"

// The entries of a manifest, one per distinct path, ordered by path as the user's locale orders
// file names, ignoring letter case (os::CompareIgnoringCase); the empty path comes first. Each
// entry is kept beside the collation sort key of its path, made once on insertion, so that
// the many comparisons of a large manifest are plain byte comparisons.
class EntrySet {
 public:
  // Adds the entry unless one with an equal path is present, in which case the present one
  // stays and this one is dropped. Returns whether it was added.
  bool Insert(File entry);

  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  void Clear() { entries_.clear(); }

  // The entries in path order, for range-for.
  auto Entries() const { return std::views::values(entries_); }
  // Moves the entries out in path order and leaves the set empty.
  std::vector<File> TakeAll();

 private:
  std::map<std::string, File> entries_;  // by os::SortKeyIgnoringCase of the path
};
