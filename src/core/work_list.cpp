#include "core/work_list.h"

void OrderLargeFirst(std::vector<File>& work_list) {
  MoveToFront(work_list, [](const File& entry) { return entry.size > LargeFileThreshold; });
}
