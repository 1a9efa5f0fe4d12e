#pragma once

#include <string>
#include <vector>

// packer OUTPUT NUMBER=PNG [NUMBER=PNG ...]: writes an image pack resource file holding the PNG
// files in the order given, the first at offset 0. Returns the process exit code: 0 when the
// pack was written, 1 on a bad argument or file (said on the standard error stream).
int RunPacker(const std::vector<std::u16string>& arguments);
