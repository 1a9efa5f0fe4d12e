#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toolkit/resources.h"

// The headless build's resources: a table that tests fill with the bytes a real executable would
// carry. Not thread-safe: fill it before the code under test runs.

// Adds the RCDATA resource or replaces the one with the same identifier.
void SetRcData(const ResourceId& id, std::vector<uint8_t> bytes);
void RemoveRcData(const ResourceId& id);
void SetResourceString(unsigned id, std::u16string text);
// Empties the whole table.
void ClearResources();
