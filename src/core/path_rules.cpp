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

}  // namespace

bool IsConfinedPath(std::u16string_view path) {
  if (path.empty()) return false;
  if (path.front() == u'\\' || path.front() == u'/') return false;
  if (path.find(u':') != std::u16string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of(u"\\/", start);
    if (end == std::u16string_view::npos) end = path.size();
    if (IsDotsComponent(path.substr(start, end - start))) return false;
    start = end + 1;
  }
  return true;
}

std::string SingleFileAddress(std::u16string_view address, std::u16string_view path) {
  std::u16string slashed(path);
  for (char16_t& c : slashed) {
    if (c == u'\\') c = u'/';
  }
  return SlashesRestored(os::ToNarrow(address) + UrlEncoded(PathToUtf8(slashed)) + ".bz2");
}

std::u16string SelfDownloadTarget(const std::u16string& self_path, const std::u16string& own_name) {
  return self_path == own_name ? self_path + kNewLauncherSuffix : self_path;
}
