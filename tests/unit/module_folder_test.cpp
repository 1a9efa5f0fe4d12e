#include "os/module_folder.h"

#include <gtest/gtest.h>

#include "os/file.h"

namespace {

TEST(ModuleFolder, HoldsTheRunningTestProgram) {
  const std::u16string folder = os::ModuleFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.back() == u'\\' || folder.back() == u'/');
#ifdef _WIN32
  EXPECT_EQ(os::ModuleFileName(), u"win_tests.exe");
#else
  EXPECT_EQ(os::ModuleFileName(), u"unit_tests");
#endif
  EXPECT_TRUE(os::FileExists(folder + os::ModuleFileName()));
  EXPECT_EQ(os::ModulePath(), folder + os::ModuleFileName());
}

}  // namespace
