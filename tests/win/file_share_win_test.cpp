// Sharing modes exist only on Windows: a file open without a sharing flag keeps others out.
#include <windows.h>

#include <gtest/gtest.h>

#include "os/file.h"
#include "os/system_error.h"
#include "support/temp_folder.h"

namespace {

uint32_t OpenErrorCode(const std::u16string& path, os::FileOpen mode, os::FileShare share) {
  try {
    os::FileHandle file(path, mode, share);
  } catch (const os::SystemError& error) {
    return error.Code();
  }
  return 0;
}

TEST(FileShareWin, OpenersGetOnlyWhatTheFirstShares) {
  TempFolder folder;
  const std::u16string path = folder.File(u"shared.bin");
  os::WriteWholeFile(path, "content");
  constexpr auto kRead = os::FileOpen::ExistingForReading;
  constexpr auto kCreate = os::FileOpen::CreateTruncate;
  {
    os::FileHandle exclusive(path, kRead, os::FileShare::None);
    EXPECT_EQ(OpenErrorCode(path, kRead, os::FileShare::Read), ERROR_SHARING_VIOLATION);
  }
  {
    os::FileHandle reader(path, kRead, os::FileShare::Read);
    EXPECT_EQ(OpenErrorCode(path, kRead, os::FileShare::Read), 0u);
    EXPECT_EQ(OpenErrorCode(path, kCreate, os::FileShare::Read), ERROR_SHARING_VIOLATION);
  }
  {
    os::FileHandle reader(path, kRead, os::FileShare::Read | os::FileShare::Write);
    EXPECT_EQ(OpenErrorCode(path, kCreate, os::FileShare::Read | os::FileShare::Write), 0u);
  }
  EXPECT_EQ(os::ReadWholeFile(path), "");  // the last opener truncated it
}

}  // namespace
