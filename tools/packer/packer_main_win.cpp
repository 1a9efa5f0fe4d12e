// Command-line arguments arrive as UTF-16, so any file name comes through.
#include <string>
#include <vector>

#include "tools/packer/packer.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(reinterpret_cast<char16_t*>(argv[i]));
  return RunPacker(arguments);
}
