#pragma once

#include <vector>

#include "core/file.h"

class TDownloaderThread;

// Removes from the work list every entry whose local file is up to date and closes what remains
// with the end marker.
void CheckFiles(TDownloaderThread& worker, std::vector<File>& work_list, bool quick_check,
                Timestamp stored_timestamp);
