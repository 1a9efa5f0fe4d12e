#include "core/path_text.h"

#include "os/codepage.h"
#include "os/unicode.h"

namespace {

bool IsUtf8Continuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// The longest prefix of at most `limit` bytes that does not end inside a character.
size_t WholeCharacterPrefix(std::string_view utf8, size_t limit) {
  if (utf8.size() <= limit) return utf8.size();
  size_t length = limit;
  while (length > 0 && IsUtf8Continuation(utf8[length])) --length;
  return length;
}

}  // namespace

DecodedPath DecodePath(std::string_view utf8) {
  DecodedPath decoded{os::Utf8ToUtf16(utf8), std::nullopt};
  if (decoded.path.size() >= kMaxPathUnits) {
    decoded.tooLong = os::FromNarrow(utf8);
    decoded.path.resize(kMaxPathUnits);
  }
  return decoded;
}

EncodedPath EncodePath(std::u16string_view path) {
  EncodedPath encoded{os::Utf16ToUtf8(path), false};
  if (encoded.utf8.size() >= kMaxPathBytes) {
    encoded.tooLong = true;
    encoded.utf8.resize(WholeCharacterPrefix(encoded.utf8, kMaxPathBytes));
  }
  return encoded;
}

std::string PathToUtf8(std::u16string_view path) { return std::move(EncodePath(path).utf8); }
