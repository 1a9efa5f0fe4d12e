#include "core/work_list.h"

#include <utility>

namespace {
bool IsLarge(const File& entry) { return entry.size > LargeFileThreshold; }
}  // namespace

void OrderLargeFirst(std::vector<File>& work_list) {
  size_t boundary = 0;
  while (boundary < work_list.size() && IsLarge(work_list[boundary])) ++boundary;
  for (size_t j = boundary + 1; j < work_list.size(); ++j) {
    if (IsLarge(work_list[j])) std::swap(work_list[boundary++], work_list[j]);
  }
}

Timestamp NewestTimestamp(const std::vector<File>& work_list) {
  if (work_list.empty()) return Timestamp();
  const File* best = &work_list.front();
  for (const File& entry : work_list) {
    if (best->timestamp < entry.timestamp) best = &entry;
  }
  return best->timestamp;
}
