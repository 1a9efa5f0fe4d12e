#include "os/module_folder.h"

#include <gtest/gtest.h>

#include "os/file.h"

namespace {

TEST(ModuleFolder, HoldsTheRunningTestProgram) {
  const std::u16string folder = os::ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == u'\\' || folder.back() == u'/');
#ifdef _WIN32
  EXPECT_TRUE(os::FileExists(folder + u"win_tests.exe"));
#else
  EXPECT_TRUE(os::FileExists(folder + u"unit_tests"));
#endif
}

}  // namespace
