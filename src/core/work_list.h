#pragma once

#include <cstdint>
#include <vector>

#include "core/file.h"

// Entries whose compressed size exceeds this travel alone, as static files; the rest in batches.
inline constexpr int64_t LargeFileThreshold = 9'437'184;  // 9 MiB

// Moves the large entries to the front by exchanges from the first small entry on (the order
// within each group follows from the exchanges). The list ends with its end marker (size 0), so
// a small entry always exists; an empty list is left as it is.
void OrderLargeFirst(std::vector<File>& work_list);

// The newest timestamp of the list, end marker included: of equal timestamps the first wins,
// and a NaN never replaces the best so far. Zero for an empty list.
Timestamp NewestTimestamp(const std::vector<File>& work_list);
