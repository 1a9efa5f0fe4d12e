#pragma once

#include <string>

namespace os {

// The running executable's full path. Throws SystemError when the system cannot tell.
std::u16string ModulePath();

// The folder of the running executable, ending with its separator ("\" on Windows, "/"
// elsewhere), so that a file name can be appended directly.
std::u16string ModuleFolder();

// The running executable's file name without its folder.
std::u16string ModuleFileName();

}  // namespace os
