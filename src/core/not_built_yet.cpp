// Self-update is not built yet. A run that reaches it stops with
// this error instead of pretending that the client is up to date.
#include "core/self_update.h"
#include "toolkit/exception.h"

namespace {
[[noreturn]] void NotBuilt(const char16_t* what) {
  throw Exception(std::u16string(what) + u" is not available in this build.");
}
}  // namespace

int SelfUpdate(TDownloaderThread&, File) { NotBuilt(u"Updating the launcher"); }
