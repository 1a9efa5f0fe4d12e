#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/file_entry.h"

// A work list is closed by its end marker, a default File (File::IsEndMarker): the checkers stop
// at it, and the delivery walks up to it. These three make and find it; nothing else does.
//
// Closes the list: appends the end marker.
inline void CloseWorkList(std::vector<File>& work_list) { work_list.emplace_back(); }
// Whether the list is closed: its last entry is the end marker.
inline bool IsClosedWorkList(const std::vector<File>& work_list) {
  return !work_list.empty() && work_list.back().IsEndMarker();
}
// Where a closed list's end marker stands.
inline size_t EndMarkerIndex(const std::vector<File>& work_list) { return work_list.size() - 1; }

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
