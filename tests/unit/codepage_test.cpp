#include "os/codepage.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Manifests without a byte-order mark depend on this: their UTF-8 bytes reach the XML parser
// unchanged after the round trip through the narrow code page.
TEST(Codepage, EveryByteMakesTheRoundTrip) {
  std::string every_byte;
  for (int byte = 1; byte < 256; ++byte) every_byte += static_cast<char>(byte);
  EXPECT_EQ(os::ToNarrow(os::FromNarrow(every_byte)), every_byte);
  const std::string utf8_path = "Dane\\\xC5\x81\xC3\xB3\x64\xC5\xBA.pak";  // Dane\Łódź.pak
  EXPECT_EQ(os::ToNarrow(os::FromNarrow(utf8_path)), utf8_path);
}

TEST(Codepage, LatinLettersMapAndOthersBecomeQuestionMarks) {
  EXPECT_EQ(os::FromNarrow("Caf\xE9"), u"Caf\u00E9");
  EXPECT_EQ(os::ToNarrow(u"Caf\u00E9"), "Caf\xE9");
  EXPECT_EQ(os::ToNarrow(u"\u0141\u00F3d\u017A"),
            "?\xF3"
            "d?");
  EXPECT_EQ(os::ToNarrow(u""), "");
  EXPECT_EQ(os::FromNarrow(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
}

}  // namespace
