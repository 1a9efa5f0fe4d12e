#include "toolkit/resources.h"

namespace {

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool SameNameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool ResourceId::Matches(const ResourceId& other) const {
  if (IsNumber() != other.IsNumber()) return false;
  return IsNumber() ? number_ == other.number_ : SameNameIgnoringCase(name_, other.name_);
}
