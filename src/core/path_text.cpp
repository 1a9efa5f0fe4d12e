#include "core/path_text.h"

#include "os/codepage.h"
#include "os/unicode.h"
#include "toolkit/dialogs.h"

namespace {

void WarnTooLong(std::u16string_view shown) {
  ShowMessage(u"Too long: \"" + std::u16string(shown) + u"\"", u"Warning", MessageIcon::Warning);
}

bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that does not end inside a character.
size_t WholeCharacterPrefix(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  size_t length = limit;
  while (length > 0 && IsUtf8Continuation(utf8[length])) --length;
  return length;
}

}  // namespace

std::u16string Utf8ToPath(std::string_view utf8) {
  std::u16string path = os::Utf8ToUtf16(utf8);
  if (path.size() >= kMaxPathUnits) {
    WarnTooLong(os::FromNarrow(utf8));
    path.resize(kMaxPathUnits);
  }
  return path;
}

std::string PathToUtf8(std::u16string_view path) {
  std::string utf8 = os::Utf16ToUtf8(path);
  if (utf8.size() >= kMaxPathBytes) {
    WarnTooLong(path);
    utf8.resize(WholeCharacterPrefix(utf8, kMaxPathBytes));
  }
  return utf8;
}
