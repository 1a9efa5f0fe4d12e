#pragma once

#include <filesystem>

namespace publish {

// A name in `folder` to write a file under before it takes its own: short whatever the final
// name's length (a name near the file system's limit leaves no room for a suffix), and another
// for each file of the run, as files are written on several threads at once.
std::filesystem::path TemporaryNameIn(const std::filesystem::path& folder);

}  // namespace publish
