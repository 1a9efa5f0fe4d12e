#include "escaped_text.h"

#include "os/unicode.h"

namespace {

// "\x" or "\u" and the unit in `digits` upper-case hexadecimal digits.
std::u16string HexEscape(char16_t letter, char16_t unit, int digits) {
  std::u16string text = {u'\\', letter};
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    text += u"0123456789ABCDEF"[(unit >> shift) & 0xF];
  }
  return text;
}

// The marks and overrides that reorder the text around them on a terminal that shows
// bidirectional text: a name could make a line read otherwise than it is.
bool IsBidiControl(char16_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

}  // namespace

std::string Escaped(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'\n') {
      out += u"\\n";
    } else if (c < 0x20 || c == 0x7F) {
      out += HexEscape(u'x', c, 2);
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029 || IsBidiControl(c)) {
      out += HexEscape(u'u', c, 4);
    } else {
      out += c;
    }
  }
  return os::Utf16ToUtf8(out);
}

std::string Escaped(const std::string& utf8) { return Escaped(os::Utf8ToUtf16(utf8)); }

std::string SanitizedBytes(std::string_view bytes, size_t max_length) {
  std::string out;
  const std::string_view shown = bytes.substr(0, max_length);
  for (size_t i = 0; i < shown.size(); ++i) {
    const auto c = static_cast<unsigned char>(shown[i]);
    if (IsBlank(shown[i])) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += "0123456789ABCDEF"[c >> 4];
      out += "0123456789ABCDEF"[c & 0xF];
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  if (bytes.size() > max_length) out += "...";
  return out;
}
