/*
 * Splits the executable's path after its last separator of either kind; with none, the folder is
 * empty and the file name the whole path.
 */
#include "os/module_folder.h"

namespace os {
namespace {

size_t NameStart(const std::u16string& path) {
  const size_t separator = path.find_last_of(u"\\/");
  return separator == std::u16string::npos ? 0 : separator + 1;
}

}  // namespace

std::u16string ModuleFolder() {
  const std::u16string path = ModulePath();
  return path.substr(0, NameStart(path));
}

std::u16string ModuleFileName() {
  const std::u16string path = ModulePath();
  return path.substr(NameStart(path));
}

}  // namespace os
