#pragma once

#include <fstream>
#include <string>

// The process's peak resident memory (Linux): reset it, do the work, read it. What the process
// held before the reset and still holds counts, as it would for the launcher doing that work.

// Makes the peak the current resident size.
inline void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The current resident size in MB (2^20 bytes); 0 when the system does not tell.
inline double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The largest resident size since the process started or the last reset, in MB (2^20 bytes,
// as ru_maxrss reports them); 0 when the system does not tell.
inline double PeakResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
