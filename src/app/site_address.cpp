#include "app/site_address.h"

#include "site_address_default.h"
#include "toolkit/resources.h"

std::u16string SiteAddress() {
  const RcData found = FindRcData(kSiteAddressResource);
  if (found.status != ResourceStatus::Ok || found.bytes.size() < 2) return LAUNCHER_SITE_ADDRESS;
  std::u16string address;
  for (size_t i = 0; i + 1 < found.bytes.size(); i += 2)
    address.push_back(static_cast<char16_t>(found.bytes[i] | (found.bytes[i + 1] << 8)));
  return address;
}

namespace {

bool StartsWithIgnoringCase(const std::u16string& text, std::u16string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool IsWebAddress(const std::u16string& address) {
  return StartsWithIgnoringCase(address, u"http://") ||
         StartsWithIgnoringCase(address, u"https://");
}
