#pragma once

#include <string>
#include <vector>

// packer [--skin | --window-pictures] OUTPUT NUMBER=PNG [NUMBER=PNG ...]: writes an image pack
// resource file holding the PNG files in the order given, the first at offset 0, but only when
// the launcher can use it as the skin's image pack or its window pictures (which one the option
// says, else the numbers tell). Also --check, --check-window-pictures and --preview. Returns the
// process exit code: 0 when the pack was written (or checked sound), 1 on a bad argument or
// file, or a pack the launcher cannot use (said on the standard error stream).
int RunPacker(const std::vector<std::u16string>& arguments);
