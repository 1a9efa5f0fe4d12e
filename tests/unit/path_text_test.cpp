#include "core/path_text.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/failure_boxes.h"
#include "support/scripted_dialogs.h"

namespace {

void ExpectWarningBox(const MessageBoxRequest& box, const std::u16string& shown) {
  EXPECT_EQ(box.caption, u"Warning");
  EXPECT_EQ(box.icon, MessageIcon::Warning);
  EXPECT_EQ(box.text, u"Too long: \"" + shown + u"\"");
}

void ExpectNoWarning(const DecodedPath& decoded, const std::u16string& expected) {
  EXPECT_EQ(decoded.path, expected);
  EXPECT_FALSE(decoded.tooLong.has_value());
}

TEST(DecodePath, DecodesWithoutWarningBelowTheLimit) {
  ScriptedDialogs dialogs;
  ExpectNoWarning(DecodePath(""), u"");
  ExpectNoWarning(DecodePath("Dane\\\xC5\x81\xC3\xB3\x64\xC5\xBA.pak"),
                  u"Dane\\\u0141\u00F3d\u017A.pak");
  ExpectNoWarning(DecodePath(std::string(8190, 'a')), std::u16string(8190, u'a'));
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// The decoder shows nothing: the warning it names is its caller's to show.
TEST(DecodePath, WarnsFromTheLimitOnAndKeepsTheFirstUnits) {
  struct Case {
    std::string utf8;
    std::u16string expected;
  };
  const std::string a8190(8190, 'a');
  const Case cases[] = {
      {std::string(8191, 'a'), std::u16string(8191, u'a')},  // reaching the limit warns
      {std::string(9000, 'b'), std::u16string(8191, u'b')},
      {a8190 + "\xC3\xA4\xC3\xA4", std::u16string(8190, u'a') + u"\u00E4"},  // counted in units
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    const DecodedPath decoded = DecodePath(c.utf8);
    EXPECT_EQ(decoded.path, c.expected);
    EXPECT_TRUE(dialogs.Boxes().empty());
    std::u16string narrow(c.utf8.begin(), c.utf8.end());  // the bytes in the narrow code page
    for (char16_t& unit : narrow) unit &= 0xFF;
    ASSERT_TRUE(decoded.tooLong.has_value());
    ExpectWarningBox(TooLongPathBox(*decoded.tooLong), narrow);
  }
}

TEST(PathToUtf8, EncodesWithoutWarningBelowTheLimit) {
  ScriptedDialogs dialogs;
  EXPECT_EQ(PathToUtf8(u"data\\img \u00E4.png"), "data\\img \xC3\xA4.png");
  EXPECT_EQ(PathToUtf8(std::u16string(4094, u'a')), std::string(4094, 'a'));
  EXPECT_FALSE(EncodePath(std::u16string(4094, u'a')).tooLong);
  EXPECT_TRUE(dialogs.Boxes().empty());
}

// The encoder shows nothing either: the delivery that asks for the path shows the warning
// (DeliveryRun.APathTooLongForTheServerIsNamedInAWarningBeforeItsRequest).
TEST(PathToUtf8, TellsFromTheLimitOnAndCutsBetweenCharacters) {
  struct Case {
    std::u16string path;
    std::string expected;
  };
  const std::u16string a4093(4093, u'a');
  const Case cases[] = {
      {std::u16string(4095, u'a'), std::string(4095, 'a')},  // reaching the limit warns
      {std::u16string(5000, u'a'), std::string(4095, 'a')},
      {a4093 + u"\u00E4", std::string(4093, 'a') + "\xC3\xA4"},          // ends exactly there
      {a4093 + u"\u20AC", std::string(4093, 'a')},                       // 3 bytes would split
      {a4093 + u"b\U0001F600", std::string(4093, 'a') + "b"},            // 4 bytes would split
      {std::u16string(4094, u'a') + u"\u00E4", std::string(4094, 'a')},  // 2 bytes would split
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    const EncodedPath encoded = EncodePath(c.path);  // names the warning, shows none
    EXPECT_EQ(encoded.utf8, c.expected);
    EXPECT_TRUE(encoded.tooLong);
    EXPECT_TRUE(dialogs.Boxes().empty());
    EXPECT_EQ(PathToUtf8(c.path), c.expected);
    EXPECT_TRUE(EncodePath(c.path).tooLong);
    EXPECT_TRUE(dialogs.Boxes().empty());
    ExpectWarningBox(TooLongPathBox(c.path), c.path);  // what the delivery shows
  }
}

}  // namespace
