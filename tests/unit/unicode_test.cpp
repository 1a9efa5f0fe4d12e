#include "os/unicode.h"

#include <gtest/gtest.h>

namespace {

TEST(Unicode, RoundTripsEveryPlane) {
  const std::u16string text = u"Dane\\\u0141\u00F3d\u017A \u6F22\u5B57 \U0001F600.txt";
  EXPECT_EQ(os::Utf8ToUtf16(os::Utf16ToUtf8(text)), text);
  EXPECT_EQ(os::Utf16ToUtf8(u"\u0141"), "\xC5\x81");
  EXPECT_EQ(os::Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

TEST(Unicode, MalformedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  const Case cases[] = {
      {"a\x80z", u"a\uFFFDz"},            // stray continuation byte
      {"a\xC5", u"a\uFFFD"},              // truncated at the end
      {"\xC0\xAF", u"\uFFFD"},            // over-long form of "/"
      {"\xED\xA0\x80", u"\uFFFD"},        // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},    // beyond U+10FFFF
      {"\xFF", u"\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::Utf8ToUtf16(c.utf8), c.expected) << testing::PrintToString(c.utf8);
  }
  EXPECT_EQ(os::Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");  // lone surrogate
}

}  // namespace
