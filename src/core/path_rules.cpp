#include "core/path_rules.h"

#include "core/path_text.h"
#include "core/transfer.h"
#include "os/codepage.h"

namespace {

// Every "%2F" back into "/", in one pass over the text.
std::string SlashesRestored(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 3) == "%2F") {
      result += '/';
      i += 2;
    } else {
      result += text[i];
    }
  }
  return result;
}

bool IsDotsComponent(std::u16string_view component) {
  // Windows drops trailing dots and spaces from a name, so ".. " and "..." can mean "..".
  size_t dots = 0;
  for (char16_t c : component) {
    if (c == u'.') {
      ++dots;
    } else if (c != u' ') {
      return false;
    }
  }
  return dots >= 2;
}

char16_t AsciiUpper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool EqualsIgnoringAsciiCase(std::u16string_view text, std::u16string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

bool IsPortDigit(char16_t c) {
  return (c >= u'1' && c <= u'9') || c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3';
}

// Counts as os::Utf16ToUtf8 converts: a pair of surrogates is one four-byte character, a lone
// surrogate becomes U+FFFD (three bytes).
size_t Utf8Length(std::u16string_view name) {
  size_t bytes = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
                      name[i + 1] <= 0xDFFF;
    if (pair) ++i;
    bytes += c < 0x80 ? 1 : c < 0x800 ? 2 : pair ? 4 : 3;
  }
  return bytes;
}

}  // namespace

bool IsDeviceName(std::u16string_view name) {
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  if (base.size() == 3) {
    for (std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL"}) {
      if (EqualsIgnoringAsciiCase(base, device)) return true;
    }
    return false;
  }
  return base.size() == 4 && IsPortDigit(base[3]) &&
         (EqualsIgnoringAsciiCase(base.substr(0, 3), u"COM") ||
          EqualsIgnoringAsciiCase(base.substr(0, 3), u"LPT"));
}

bool EndsInDotOrSpace(std::u16string_view name) {
  return !name.empty() && (name.back() == u'.' || name.back() == u' ');
}

// One pass over the text: every path of a manifest goes through here before its file is opened.
bool IsConfinedPath(std::u16string_view path) {
  if (path.empty() || path.front() == u'\\' || path.front() == u'/') return false;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    const char16_t c = i < path.size() ? path[i] : u'/';
    if (c == u':') return false;
    if (c != u'\\' && c != u'/') continue;
    const std::u16string_view component = path.substr(start, i - start);
    if (IsDotsComponent(component) || IsDeviceName(component)) return false;
    if (component != u"." && EndsInDotOrSpace(component)) return false;
    start = i + 1;
  }
  return true;
}

PathNameFault FirstNameFault(std::u16string_view path) {
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view name = path.substr(start, end - start);
    if (name.empty()) return {NameFault::Empty, name};
    if (name == u".") return {NameFault::Dot, name};
    if (Utf8Length(name) > kMaxNameBytes) return {NameFault::TooLong, name};
    start = end + 1;
  }
  return {};
}

bool IsReservedPath(std::u16string_view path) {
  constexpr std::u16string_view kReservedPrefix = u"~DOWNLOAD.";
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view component = path.substr(start, end - start);
    if (component.size() >= kReservedPrefix.size() &&
        EqualsIgnoringAsciiCase(component.substr(0, kReservedPrefix.size()), kReservedPrefix)) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

std::string SingleFileAddress(std::u16string_view address, std::u16string_view path,
                              std::u16string* too_long) {
  std::u16string slashed(path);
  for (char16_t& c : slashed) {
    if (c == u'\\') c = u'/';
  }
  const EncodedPath encoded = EncodePath(slashed);
  if (encoded.tooLong && too_long) *too_long = slashed;
  return SlashesRestored(os::ToNarrow(address) + UrlEncoded(encoded.utf8) + ".bz2");
}

std::u16string SelfDownloadTarget(const std::u16string& self_path, const std::u16string& own_name) {
  return self_path == own_name ? self_path + kNewLauncherSuffix : self_path;
}
