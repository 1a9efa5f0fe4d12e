// Verification and self-update are not built yet. A run that reaches them stops with
// this error instead of pretending that the client is up to date.
#include "core/self_update.h"
#include "core/verification.h"
#include "toolkit/exception.h"

namespace {
[[noreturn]] void NotBuilt(const char16_t* what) {
  throw Exception(std::u16string(what) + u" is not available in this build.");
}
}  // namespace

void CheckFiles(TDownloaderThread&, std::vector<File>&, bool, Timestamp) {
  NotBuilt(u"Checking the client files");
}

int SelfUpdate(TDownloaderThread&, File) { NotBuilt(u"Updating the launcher"); }
