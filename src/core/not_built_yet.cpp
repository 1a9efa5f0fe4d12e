// Delivery and self-update are not built yet. A run that reaches them stops with
// this error instead of pretending that the client is up to date.
#include "core/delivery.h"
#include "core/self_update.h"
#include "toolkit/exception.h"

namespace {
[[noreturn]] void NotBuilt(const char16_t* what) {
  throw Exception(std::u16string(what) + u" is not available in this build.");
}
}  // namespace

bool DeliverFiles(TDownloaderThread&, std::vector<File>&) { NotBuilt(u"Downloading files"); }

int SelfUpdate(TDownloaderThread&, File) { NotBuilt(u"Updating the launcher"); }
