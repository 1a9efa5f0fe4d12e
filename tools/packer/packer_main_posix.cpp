// Command-line arguments arrive as UTF-8 bytes.
#include <string>
#include <vector>

#include "os/unicode.h"
#include "tools/packer/packer.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(os::Utf8ToUtf16(argv[i]));
  return RunPacker(arguments);
}
