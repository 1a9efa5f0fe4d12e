#include "core/entry_set.h"

#include <utility>

#include "os/collation.h"

bool EntrySet::Insert(File entry) {
  std::string key = os::SortKeyIgnoringCase(entry.path);
  return entries_.try_emplace(std::move(key), std::move(entry)).second;
}

std::vector<File> EntrySet::TakeAll() {
  std::vector<File> files;
  files.reserve(entries_.size());
  for (auto& [key, file] : entries_) files.push_back(std::move(file));
  entries_.clear();
  return files;
}
