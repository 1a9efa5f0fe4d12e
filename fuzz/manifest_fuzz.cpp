// Manifests come from the server: any bytes either parse, are rejected with a box, or raise the
// system's error for a bad hash or timestamp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/manifest.h"
#include "toolkit/dialogs.h"
#include "toolkit/exception.h"

namespace {

class SilentDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest&) override { return MessageResult::Ok; }
  void ShowError(const std::u16string&) override {}
  [[noreturn]] void ExitProcess(int code) override { throw ProcessExit{code}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SilentDialogs dialogs;
  SetDialogs(&dialogs);
  EntrySet entries;
  File self;
  try {
    ParseManifest(std::string_view(reinterpret_cast<const char*>(data), size), entries, self);
  } catch (const Exception&) {
  }
  return 0;
}
