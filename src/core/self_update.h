#pragma once

#include "core/file.h"

class TDownloaderThread;

// Replaces the running launcher when its digest differs from the manifest's self entry:
// 1 when the process is ending for the swap, -1 after a reported failure, 0 when it is current.
int SelfUpdate(TDownloaderThread& worker, File self);
