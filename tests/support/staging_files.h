#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "os/replacement_file.h"

// The names in a folder (not its subfolders) that a replacement stages files under: what no
// finished delivery may leave behind.
inline std::vector<std::string> StagingFilesIn(const std::filesystem::path& folder = ".") {
  std::vector<std::string> found;
  const std::filesystem::path prefix(os::kStagingPrefix);
  std::error_code error;
  for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = item.path().filename().string();
    if (name.starts_with(prefix.string()) && name.ends_with(".tmp")) found.push_back(name);
  }
  return found;
}
