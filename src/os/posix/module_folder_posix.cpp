/*
 * Reads the running executable's path from the kernel's link to it, doubling the buffer until it
 * fits.
 */
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/module_folder.h"
#include "os/system_error.h"
#include "os/unicode.h"

namespace os {

std::u16string ModulePath() {
  constexpr const char* kSelf = "/proc/self/exe";
  std::string target(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(kSelf, target.data(), target.size());
    if (length < 0) throw SystemError(u"/proc/self/exe", static_cast<uint32_t>(errno));
    // readlink cuts a long path without an error, so only a result shorter than the buffer is
    // surely whole.
    if (static_cast<size_t>(length) < target.size()) {
      target.resize(static_cast<size_t>(length));
      break;
    }
    target.resize(target.size() * 2);  // possibly cut: try again with more room
  }
  return Utf8ToUtf16(target);
}

}  // namespace os
