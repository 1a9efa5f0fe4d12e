#pragma once

#include <cstdint>
#include <string>

namespace os {

// The running process's identifier, as the system's process tools show it.
uint32_t CurrentProcessId();

// Starts a batch script as a new process through the system's command interpreter, by its full
// path, with no window shown, and returns without waiting for it. False on systems without that
// interpreter, where the script is left unrun. Throws SystemError when the start fails.
bool StartHiddenScript(const std::u16string& full_path);

}  // namespace os
