#include "core/stored_timestamp.h"

#include <gtest/gtest.h>
#include <string>

#include "os/file.h"
#include "os/system_error.h"
#include "support/temp_folder.h"

namespace {

TEST(DataFilePath, LiesInTheFolderPartOfTheGamePath) {
  struct Case {
    std::u16string game_path, expected;
  };
  const Case cases[] = {
      {u"game\\bin\\game.exe", u"C:\\L\\game\\bin\\data.dat"},
      {u"game.exe", u"C:\\L\\data.dat"},
      {u"bin/game.exe", u"C:\\L\\data.dat"},  // "/" does not count as a separator
      {u"D:game.exe", u"C:\\L\\D:data.dat"},
      {u"bin\\sub/game.exe", u"C:\\L\\bin\\data.dat"},
      {u"", u"C:\\L\\data.dat"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataFilePath(u"C:\\L\\", c.game_path), c.expected)
        << testing::PrintToString(c.game_path);
  }
}

TEST(StoredTimestamp, ReadsUpToEightBytesLittleEndian) {
  struct Case {
    std::string content;
    uint64_t bits;
  };
  const Case cases[] = {
      {"", 0},
      {"\x01\x02\x03\x04", 0x04030201},  // the high four bytes stay zero
      {"\x01\x02\x03\x04\x05\x06\x07\x88", 0x8807060504030201},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\xFF\xFF\xFF\xFF", 0x0807060504030201},  // rest ignored
  };
  TempFolder folder;
  const std::u16string path = DataFilePath(folder.Path(), u"game.exe");
  EXPECT_EQ(ReadStoredTimestamp(path).Bits(), 0u);  // no file: zero
  for (const Case& c : cases) {
    os::WriteWholeFile(path, c.content);
    EXPECT_EQ(ReadStoredTimestamp(path).Bits(), c.bits) << c.content.size() << " bytes";
  }
}

// Such a value would freeze updates: an infinity or a date centuries ahead makes every timestamp
// look installed, a NaN compares with none. Read as zero, it makes the next run check every file.
TEST(StoredTimestamp, APatternThatIsNotAPlausibleDateReadsAsZero) {
  struct Case {
    std::string content;
    uint64_t bits;
  };
  const Case cases[] = {
      {std::string("\0\0\0\0\0\0\xF0\x7F", 8), 0},              // infinity
      {std::string("\0\0\0\0\0\0\xF0\xFF", 8), 0},              // minus infinity
      {std::string("\0\0\0\0\0\0\xF8\x7F", 8), 0},              // a quiet NaN
      {std::string("\x01\0\0\0\0\0\xF0\x7F", 8), 0},            // a signalling NaN
      {std::string(8, '\xFF') + "tail", 0},                     // all bits set, then more
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xEF\x7F", 0},                  // the largest finite value
      {std::string("\x9c\x75\x00\x88\x3c\xe4\x37\x7e", 8), 0},  // 1e300
      {std::string("\0\0\0\xfe\xff\x4c\x1e\x42", 8), 0x421E4CFFFE000000},  // 3001-01-01
      {std::string("\0\0\x04\xfe\xff\x4c\x1e\x42", 8), 0},                 // a second later
  };
  TempFolder folder;
  const std::u16string path = DataFilePath(folder.Path(), u"game.exe");
  for (const Case& c : cases) {
    os::WriteWholeFile(path, c.content);
    EXPECT_EQ(ReadStoredTimestamp(path).Bits(), c.bits) << testing::PrintToString(c.content);
  }
}

TEST(StoredTimestamp, WritesExactlyEightBytesOverAnyOldContent) {
  TempFolder folder;
  std::filesystem::create_directory(std::filesystem::path(folder.Path()) / "game");
  const std::u16string path = DataFilePath(folder.Path(), u"game\\game.exe");
  os::WriteWholeFile(path, "twelve bytes");
  WriteStoredTimestamp(path, Timestamp(0x41D9A2B3C4D5E6F7));
  EXPECT_EQ(os::ReadWholeFile(folder.Path() + u"game\\data.dat"),
            "\xF7\xE6\xD5\xC4\xB3\xA2\xD9\x41");
  EXPECT_EQ(ReadStoredTimestamp(path).Bits(), 0x41D9A2B3C4D5E6F7u);
  EXPECT_FALSE(os::FileExists(path + u".tmp"));
}

#ifndef _WIN32
// The new bytes go to another file that then takes data.dat's name: a reader that opened the
// old file reads it whole, never a file emptied for the write. (Windows refuses the replace
// while such a reader has the file open without delete sharing.)
TEST(StoredTimestamp, AReaderOfTheOldFileSeesItWhole) {
  TempFolder folder;
  const std::u16string path = DataFilePath(folder.Path(), u"game.exe");
  os::WriteWholeFile(path, "\x01\x02\x03\x04\x05\x06\x07\x08");
  os::FileHandle reader(path, os::FileOpen::ExistingForReading, os::FileShare::Read);
  WriteStoredTimestamp(path, Timestamp(0x41D9A2B3C4D5E6F7));
  std::string old(8, '\0');
  EXPECT_EQ(reader.Read(std::span(reinterpret_cast<uint8_t*>(old.data()), old.size())), 8u);
  EXPECT_EQ(old, "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(ReadStoredTimestamp(path).Bits(), 0x41D9A2B3C4D5E6F7u);
}
#endif

// When the replace fails, the temporary file goes and the error names data.dat.
TEST(StoredTimestamp, AFailedReplaceLeavesNoTemporaryFile) {
  TempFolder folder;
  const std::u16string path = DataFilePath(folder.Path(), u"game.exe");
  os::CreateFolder(path);  // something data.dat cannot replace
  try {
    WriteStoredTimestamp(path, Timestamp(1));
    FAIL() << "replacing a folder succeeded";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), path);
    EXPECT_NE(error.Code(), 0u);
  }
  EXPECT_FALSE(os::FileExists(path + u".tmp"));
  EXPECT_TRUE(os::FolderExists(path));
}

TEST(StoredTimestamp, FailuresNameTheFile) {
  TempFolder folder;
  const std::u16string in_missing_folder = folder.Path() + u"missing\\data.dat";
  try {
    WriteStoredTimestamp(in_missing_folder, Timestamp(1));
    FAIL() << "writing into a missing folder succeeded";
  } catch (const os::SystemError& error) {
    EXPECT_EQ(error.Object(), in_missing_folder);
    EXPECT_NE(error.Code(), 0u);
  }
}

}  // namespace
