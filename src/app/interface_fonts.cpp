#include "app/interface_fonts.h"

#include "toolkit/application.h"
#include "toolkit/dialogs.h"
#include "toolkit/resources.h"
#include "toolkit/shell.h"

namespace {

[[noreturn]] void FailFont(const char16_t* step) {
  ShowMessage(u"Failure", step, MessageIcon::Error);
  if (TApplication* application = ApplicationOrNull()) application->Terminate();
  ExitProcessWith(1);
}

}  // namespace

void LoadFontResource(const std::u16string& name) {
  const RcData found = FindRcData(ResourceId(name));
  if (found.status == ResourceStatus::NotFound) FailFont(u"FindResource");
  if (found.status != ResourceStatus::Ok) FailFont(u"LoadResource");
  if (!CurrentShell().AddPrivateFont(found.bytes)) FailFont(u"AddFontMemResourceEx");
}

void RegisterInterfaceFonts() {
  for (unsigned id = 0;; id += 100) {
    const std::u16string specification = LoadResourceString(id);
    if (specification.empty()) return;
    LoadFontResource(FontResourceName(specification));
  }
}

std::u16string FontResourceName(const std::u16string& specification) {
  const size_t bar = specification.find(u'|');
  return bar == std::u16string::npos ? std::u16string() : specification.substr(0, bar);
}

std::u16string FontFamilyName(const std::u16string& specification) {
  const size_t bar = specification.find(u'|');
  return bar == std::u16string::npos ? specification : specification.substr(bar + 1);
}
