#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace publish {

// The bytes of the RCDATA resource `id` (its first language) in a Windows executable's image;
// nothing when the image is no PE file or carries no such resource. Reads only the headers and
// the resource section, never beyond the image's bytes, so any file is safe to pass.
std::optional<std::vector<uint8_t>> FindRcData(std::string_view image, uint16_t id);

enum class StampState {
  NotExecutable,  // no Windows executable at all
  Unstamped,      // an executable without the settings resource: never stamped
  CutShort,       // the settings resource is there but too short for its texts
  Stamped,
};

struct LauncherStamp {
  StampState state = StampState::NotExecutable;
  std::u16string address;  // the update server's address it was stamped with (Stamped only)
};

// What the settings tool wrote into the launcher at `file`, read as the launcher reads it.
LauncherStamp ReadLauncherStamp(const std::filesystem::path& file);

}  // namespace publish
