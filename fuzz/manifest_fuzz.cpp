// Manifests come from the server: any bytes either parse or give a failure value that names
// what is wrong. The reader shows nothing and throws nothing: a box or an exception of its own
// would be a defect, and ends the run here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/manifest.h"
#include "toolkit/dialogs.h"

namespace {

class NoDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest&) override { std::abort(); }
  void ShowError(const std::u16string&) override { std::abort(); }
  [[noreturn]] void ExitProcess(int) override { std::abort(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NoDialogs dialogs;
  SetDialogs(&dialogs);
  EntrySet entries;
  File self;
  const ManifestResult read =
      ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size), entries, self);
  // Every failure names its fault for the box; a success names none.
  if (read.description.empty() != static_cast<bool>(read)) std::abort();
  return 0;
}
