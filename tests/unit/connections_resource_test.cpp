// The number of connections forgebox stamps: the rule of the text, the resource's bytes, and the
// launcher's reader over the headless resource table (missing, fit, damaged).
#include "core/connections_resource.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/connections_setting.h"
#include "core/download_settings.h"
#include "os/unicode.h"
#include "toolkit/headless/resource_table.h"
#include "toolkit/log.h"

namespace {

struct TextCase {
  std::u16string text;
  std::optional<uint32_t> count;  // none: refused
  const char* defect;             // the refusal's phrase; empty when taken
};

const TextCase kTexts[] = {
    {u"1", 1, ""},
    {u"16", 16, ""},
    {u"7", 7, ""},
    {u"08", 8, ""},  // leading zeros are still a decimal number
    {u"0016", 16, ""},
    {u"0", std::nullopt, "is not between 1 and 16"},
    {u"17", std::nullopt, "is not between 1 and 16"},
    {u"4294967297", std::nullopt, "is not between 1 and 16"},  // 2^32 + 1: wraps to 1 in 32 bits
    {u"99999999999999999999999", std::nullopt, "is not between 1 and 16"},
    {u"", std::nullopt, "is not a decimal number"},
    {u"-1", std::nullopt, "is not a decimal number"},
    {u"+4", std::nullopt, "is not a decimal number"},
    {u" 4", std::nullopt, "is not a decimal number"},
    {u"4 ", std::nullopt, "is not a decimal number"},
    {u"4\n", std::nullopt, "is not a decimal number"},
    {std::u16string(u"4\0", 2), std::nullopt, "is not a decimal number"},  // a terminator
    {u"0x4", std::nullopt, "is not a decimal number"},
    {u"4.0", std::nullopt, "is not a decimal number"},
    {u"1e1", std::nullopt, "is not a decimal number"},
    {u"\uFF14", std::nullopt, "is not a decimal number"},  // FULLWIDTH DIGIT FOUR
    {u"\u0664", std::nullopt, "is not a decimal number"},  // ARABIC-INDIC DIGIT FOUR
    {u"99x", std::nullopt, "is not a decimal number"},     // too big, but not a number first
};

TEST(ConnectionsText, OnlyADecimalCountInRangeIsTaken) {
  for (const TextCase& row : kTexts) {
    const std::string shown = os::Utf16ToUtf8(row.text);
    EXPECT_EQ(ParseConnections(row.text), row.count) << '"' << shown << '"';
    EXPECT_EQ(ConnectionsDefect(row.text), row.defect) << '"' << shown << '"';
  }
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return bytes;
}

TEST(ConnectionsResource, HoldsTheDigitsAsUtf16WithoutTerminator) {
  EXPECT_EQ(ConnectionsResourceBytes(12), (std::vector<uint8_t>{'1', 0, '2', 0}));
  for (uint32_t count = 1; count <= DownloadSettings::kMaxConnections; ++count) {
    const std::optional<std::u16string> text =
        ConnectionsResourceText(ConnectionsResourceBytes(count));
    ASSERT_TRUE(text) << count;
    EXPECT_EQ(ParseConnections(*text), count);
  }
}

TEST(ConnectionsResource, AnOddByteCountIsNoText) {
  EXPECT_EQ(ConnectionsResourceText(std::vector<uint8_t>{'4'}), std::nullopt);  // ASCII
  EXPECT_EQ(ConnectionsResourceText(std::vector<uint8_t>{'1', 0, '2'}), std::nullopt);
  EXPECT_EQ(ConnectionsResourceText(std::vector<uint8_t>{}), u"");
}

// The launcher's reader: the count, or the default with one log line when the resource is
// damaged; no line when there is none.
struct ReaderCase {
  std::optional<std::vector<uint8_t>> resource;  // none: the executable carries none
  uint32_t count;
  const char16_t* logged;  // empty: nothing
};

TEST(StampedConnections, MissingOrDamagedGivesTheDefault) {
  const std::vector<ReaderCase> cases = {
      {std::nullopt, 4, u""},
      {Utf16Bytes(u"5"), 5, u""},
      {Utf16Bytes(u"16"), 16, u""},
      {Utf16Bytes(u"17"), 4,
       u"connections resource unfit (\"17\" is not between 1 and 16): using 4"},
      {Utf16Bytes(u""), 4, u"connections resource unfit (\"\" is not a decimal number): using 4"},
      {Utf16Bytes(u"7\r\n"), 4,
       u"connections resource unfit (\"7??\" is not a decimal number): using 4"},
      {Utf16Bytes(u"123456789012345678901234567890"), 4,
       u"connections resource unfit (\"123456789012345678901234...\" is not between 1 and 16): "
       u"using 4"},
      {std::vector<uint8_t>{'7'}, 4,
       u"connections resource unfit (an odd number of bytes): using 4"},
  };
  std::vector<std::u16string> logged;
  SetLogSink([&logged](std::u16string_view line) { logged.emplace_back(line); });
  for (const ReaderCase& row : cases) {
    logged.clear();
    if (row.resource) {
      SetRcData(kConnectionsResource, *row.resource);
    } else {
      RemoveRcData(kConnectionsResource);
    }
    EXPECT_EQ(StampedConnections(), row.count) << os::Utf16ToUtf8(row.logged);
    const std::vector<std::u16string> expected =
        *row.logged ? std::vector<std::u16string>{row.logged} : std::vector<std::u16string>{};
    EXPECT_EQ(logged, expected);
  }
  SetLogSink(nullptr);
  RemoveRcData(kConnectionsResource);
}

}  // namespace
