#pragma once

#include <vector>

#include "core/file.h"

class TDownloaderThread;

// Fetches and unpacks every entry of the work list. False when the launcher must stop.
bool DeliverFiles(TDownloaderThread& worker, std::vector<File>& work_list);
