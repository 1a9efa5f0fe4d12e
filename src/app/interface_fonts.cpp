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
    const std::u16string fontText = LoadResourceString(id);
    if (fontText.empty()) return;
    LoadFontResource(FontResourceName(fontText));
  }
}

std::u16string FontResourceName(const std::u16string& fontText) {
  const size_t bar = fontText.find(u'|');
  return bar == std::u16string::npos ? std::u16string() : fontText.substr(0, bar);
}

std::u16string FontFamilyName(const std::u16string& fontText) {
  const size_t bar = fontText.find(u'|');
  return bar == std::u16string::npos ? fontText : fontText.substr(bar + 1);
}
