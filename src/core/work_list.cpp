#include "core/work_list.h"

void OrderLargeFirst(std::vector<File>& work_list) {
  MoveToFront(work_list, [](const File& entry) { return entry.size > LargeFileThreshold; });
}

Timestamp NewestTimestamp(const std::vector<File>& work_list) {
  if (work_list.empty()) return Timestamp();
  const File* best = &work_list.front();
  for (const File& entry : work_list) {
    if (best->timestamp < entry.timestamp) best = &entry;
  }
  return best->timestamp;
}
