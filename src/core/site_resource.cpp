#include "core/site_resource.h"

#include <string_view>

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

std::vector<uint8_t> SiteResourceBytes(const std::u16string& address) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : address) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

std::u16string SiteResourceText(std::span<const uint8_t> bytes) {
  std::u16string address;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    address.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return address;
}

bool IsWebAddress(const std::u16string& address) {
  return StartsWithIgnoringCase(address, u"http://") ||
         StartsWithIgnoringCase(address, u"https://");
}
