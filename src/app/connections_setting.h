#pragma once

#include <cstdint>

#include "core/connections_resource.h"

// How many connections each delivery of this launcher may open: the count forgebox stamped
// (kConnectionsResource), else DownloadSettings::kDefaultConnections. A resource that holds no
// count in range (edited by hand, cut short) gives the default too, and says so in the log.
uint32_t StampedConnections();
