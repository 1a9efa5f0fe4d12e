#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "os/replacement_file.h"

// The names in a folder (not its subfolders) that a replacement stages files under: what no
// finished delivery may leave behind. The staging record itself is staged so in the launcher's
// folder for a moment before a delivery begins: DeliveryStagingIn waits for the record first.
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

// The staging files of a running delivery in the folder: none until its staging record is in
// place, whose own staging name would be taken for one.
inline std::vector<std::string> DeliveryStagingIn(const std::filesystem::path& folder = ".") {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::path(".") / "~download.list", error)) return {};
  return StagingFilesIn(folder);
}
