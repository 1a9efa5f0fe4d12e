#pragma once

#include <string>

namespace os {

// The folder of the running executable, ending with its separator ("\" on Windows, "/"
// elsewhere), so that a file name can be appended directly. Throws SystemError when the system
// cannot tell.
std::u16string ModuleFolder();

}  // namespace os
