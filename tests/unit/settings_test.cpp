#include "core/settings.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "app/required_resources.h"
#include "core/settings_resource.h"
#include "os/file.h"
#include "support/scripted_dialogs.h"
#include "support/temp_folder.h"
#include "toolkit/exception.h"
#include "toolkit/headless/resource_table.h"

namespace {

std::vector<uint8_t> Scrambled(std::vector<uint8_t> clear) {
  ScrambleSettings(clear);
  return clear;
}

std::vector<uint8_t> StoredTexts(const SettingsTexts& texts) {
  return Scrambled(EncodeSettingsTexts(texts).value());
}

void AppendCounted(std::vector<uint8_t>& clear, uint16_t count, std::u16string_view units) {
  clear.push_back(static_cast<uint8_t>(count));
  clear.push_back(static_cast<uint8_t>(count >> 8));
  for (const char16_t unit : units) {
    clear.push_back(static_cast<uint8_t>(unit));
    clear.push_back(static_cast<uint8_t>(unit >> 8));
  }
}

class SettingsTest : public testing::Test {
 protected:
  void SetUp() override { ClearResources(); }
  void TearDown() override { ClearResources(); }

  void Stamp(std::vector<uint8_t> stored) { SetRcData(kSettingsResourceId, std::move(stored)); }

  // The settings of the stamped resource, which must hold them.
  static Settings Read(Timestamp stored = Timestamp()) {
    std::optional<Settings> read = ReadSettings(kSettingsResourceId, stored);
    if (!read) {
      ADD_FAILURE() << "no settings read";
      return {};
    }
    return *read;
  }

  // Expects no settings, and nothing shown by the reader: the launcher shows the box.
  void ExpectRejected(const std::string& what) {
    ScriptedDialogs dialogs;
    EXPECT_FALSE(ReadSettings(kSettingsResourceId, Timestamp()).has_value()) << what;
    EXPECT_TRUE(dialogs.Boxes().empty()) << what;
    EXPECT_TRUE(dialogs.Errors().empty()) << what;
  }
};

TEST_F(SettingsTest, DecodesTheSixTextsIntoTheRecord) {
  Stamp(StoredTexts({u"kept", u"https://up.example/", u"My Game", u"0", u"0", u"system\\g.exe"}));
  const Settings settings = Read(Timestamp(77));
  EXPECT_EQ(settings.reservedText, u"kept");
  EXPECT_EQ(settings.address, u"https://up.example/");
  EXPECT_EQ(settings.shortcutName, u"My Game");
  EXPECT_EQ(settings.gamePath, u"system\\g.exe");
  EXPECT_FALSE(settings.skipShortcut);
  EXPECT_FALSE(settings.reservedFlag);
  EXPECT_EQ(settings.storedTimestamp.Bits(), 77u);  // from the caller, never from the resource
}

// Bytes as a launcher stamped today carries them: the scrambling table must never change.
TEST_F(SettingsTest, ReadsAResourceStampedWithTheShippedTable) {
  Stamp({0x3F, 0x04, 0x52, 0xA4, 0xAD, 0xEE, 0x3B, 0xB8, 0x1B, 0x8C, 0x31, 0x1C, 0x12,
         0xE8, 0xB0, 0x5B, 0x72, 0xDB, 0x39, 0xDE, 0x54, 0x82, 0x61, 0x8E, 0xDC, 0x56,
         0x96, 0x5D, 0xD4, 0xC8, 0x65, 0x9A, 0x14, 0x6F, 0xCA, 0x25, 0x7B, 0x34, 0x0D,
         0x1A, 0x92, 0x47, 0x4A, 0xDE, 0xF3, 0x4A, 0x66, 0xC0, 0x1A, 0x11, 0x1E, 0xE2});
  const Settings settings = Read();
  EXPECT_EQ(settings.reservedText, u"r");
  EXPECT_EQ(settings.address, u"http://h/");
  EXPECT_EQ(settings.shortcutName, u"S");
  EXPECT_FALSE(settings.skipShortcut);
  EXPECT_TRUE(settings.reservedFlag);
  EXPECT_EQ(settings.gamePath, u"g\\x.exe");
}

TEST_F(SettingsTest, OnlyTheExactTextZeroTurnsASwitchOff) {
  struct Case {
    std::u16string text;
    bool on;
  };
  const Case cases[] = {{u"0", false}, {u"1", true}, {u"00", true},
                        {u" 0", true}, {u"O", true}, {u"", true}};
  for (const Case& c : cases) {
    Stamp(StoredTexts({u"", u"a/", u"", c.text, u"0", u"g"}));
    EXPECT_EQ(Read().skipShortcut, c.on) << testing::PrintToString(c.text);
    Stamp(StoredTexts({u"", u"a/", u"", u"0", c.text, u"g"}));
    EXPECT_EQ(Read().reservedFlag, c.on) << testing::PrintToString(c.text);
  }
}

TEST_F(SettingsTest, CountsGiveTextsOfThatLengthAndLaterBytesAreIgnored) {
  std::vector<uint8_t> clear;
  AppendCounted(clear, 0, u"");
  AppendCounted(clear, 3, u"abc");  // the next count follows the six bytes directly
  AppendCounted(clear, 0, u"");
  AppendCounted(clear, 1, u"0");
  AppendCounted(clear, 0, u"");
  AppendCounted(clear, 2, u"\u00e9x");
  clear.insert(clear.end(), {0xFF, 0xFF, 0x01, 0x02, 0x03});  // a count running past the end
  Stamp(Scrambled(clear));
  const Settings settings = Read();
  EXPECT_EQ(settings.reservedText, u"");
  EXPECT_EQ(settings.address, u"abc");
  EXPECT_EQ(settings.shortcutName, u"");
  EXPECT_FALSE(settings.skipShortcut);
  EXPECT_TRUE(settings.reservedFlag);
  EXPECT_EQ(settings.gamePath, u"\u00e9x");
}

TEST_F(SettingsTest, AMissingOrCutResourceIsRejected) {
  ExpectRejected("no resource");
  const std::vector<uint8_t> whole = StoredTexts({u"r", u"http://h/", u"S", u"0", u"1", u"g"});
  for (size_t size = 0; size < whole.size(); ++size) {
    Stamp({whole.begin(), whole.begin() + static_cast<ptrdiff_t>(size)});
    ExpectRejected("cut to " + std::to_string(size) + " bytes");
  }
  std::vector<uint8_t> overlong;
  AppendCounted(overlong, 0, u"");
  AppendCounted(overlong, 40, u"only four units");  // count says 40, 15 follow
  Stamp(Scrambled(overlong));
  ExpectRejected("count past the end");
}

// The launcher turns settings that cannot be read into the "No settings" box, and then the
// error that its message loop shows; the process-wide record stays empty.
TEST_F(SettingsTest, ALauncherWithoutSettingsShowsTheBoxAndThenRaisesNoResource) {
  ProcessSettings() = Settings();  // as at the start of a process
  TempFolder folder;
  ScriptedDialogs dialogs;
  try {
    LoadLauncherSettings(folder.Path());
    ADD_FAILURE() << "accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"No resource!");
  }
  ASSERT_EQ(dialogs.Boxes().size(), 1u);
  EXPECT_EQ(dialogs.Boxes()[0].text, u"No settings. Please use Forgebox.exe");
  EXPECT_EQ(dialogs.Boxes()[0].caption, u"Error");
  EXPECT_EQ(dialogs.Boxes()[0].icon, MessageIcon::Error);
  EXPECT_EQ(ProcessSettings().address, u"");
}

TEST_F(SettingsTest, LoadSettingsTakesTheStoredTimestampFromDataDat) {
  TempFolder folder;
  std::filesystem::create_directory(std::filesystem::path(folder.File(u"system")));
  Stamp(StoredTexts({u"", u"http://h/", u"", u"0", u"0", u"system\\game.exe"}));

  ASSERT_TRUE(LoadSettings(folder.Path()));
  EXPECT_EQ(ProcessSettings().address, u"http://h/");
  EXPECT_TRUE(ProcessSettings().storedTimestamp.Bits() == 0) << "no data.dat yet";

  os::WriteWholeFile(folder.File(u"system/data.dat"), std::string("\x01\x02\x03\x04", 4));
  ASSERT_TRUE(LoadSettings(folder.Path()));
  EXPECT_EQ(ProcessSettings().storedTimestamp.Bits(), 0x04030201u);

  // A resource without settings leaves the record as the last load made it.
  RemoveRcData(kSettingsResourceId);
  EXPECT_FALSE(LoadSettings(folder.Path()));
  EXPECT_EQ(ProcessSettings().address, u"http://h/");
  EXPECT_EQ(ProcessSettings().storedTimestamp.Bits(), 0x04030201u);
}

TEST_F(SettingsTest, EncodingRefusesATextTooLongToCount) {
  SettingsTexts texts;
  texts[5] = std::u16string(65536, u'x');
  EXPECT_FALSE(EncodeSettingsTexts(texts).has_value());
  texts[5].pop_back();
  EXPECT_TRUE(EncodeSettingsTexts(texts).has_value());
}

}  // namespace
