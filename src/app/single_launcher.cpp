#include "app/single_launcher.h"

#include "core/sha1_digest.h"
#include "os/unicode.h"

std::u16string FolderLockName(const std::u16string& folder) {
  std::u16string folded;
  for (char16_t c : folder) {
    if (c == u'/') c = u'\\';
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    folded += c;
  }
  while (!folded.empty() && folded.back() == u'\\') folded.pop_back();
  const std::string utf8 = os::Utf16ToUtf8(folded);
  const Sha1Digest digest = Sha1({reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()});
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  std::u16string name = u"Local\\ValdrenWorldLauncher-";
  for (const uint8_t byte : digest) {
    name += kHex[byte >> 4];
    name += kHex[byte & 15];
  }
  return name;
}
