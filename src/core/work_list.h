#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/file_entry.h"

// Entries whose compressed size exceeds this travel alone, as static files; the rest in batches.
inline constexpr int64_t LargeFileThreshold = 9'437'184;  // 9 MiB

// Moves the entries that satisfy `chosen` to the front by exchanges from the first entry that
// does not. The chosen entries keep their order; the order of the others follows from the
// exchanges.
template <typename Predicate>
void MoveToFront(std::vector<File>& work_list, Predicate chosen) {
  size_t boundary = 0;
  while (boundary < work_list.size() && chosen(work_list[boundary])) ++boundary;
  for (size_t j = boundary + 1; j < work_list.size(); ++j) {
    if (chosen(work_list[j])) std::swap(work_list[boundary++], work_list[j]);
  }
}

// The large entries to the front, as MoveToFront moves them. The list ends with its end marker
// (size 0), so a small entry always exists; an empty list is left as it is.
void OrderLargeFirst(std::vector<File>& work_list);

// The newest timestamp of the entries (of a work list: its end marker included): of equal
// timestamps the first wins, and a NaN never replaces the best so far. Zero without entries.
template <typename Entries>
Timestamp NewestTimestamp(const Entries& entries) {
  auto it = entries.begin();
  if (it == entries.end()) return Timestamp();
  Timestamp best = it->timestamp;
  for (++it; it != entries.end(); ++it) {
    if (best < it->timestamp) best = it->timestamp;
  }
  return best;
}
