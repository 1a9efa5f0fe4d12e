#include "app/single_launcher.h"

#include <gtest/gtest.h>

namespace {

TEST(FolderLockName, OneNamePerFolderHoweverItIsSpelt) {
  const std::u16string name = FolderLockName(u"C:\\Games\\Valdren World\\");
  for (const char16_t* same : {u"C:\\Games\\Valdren World", u"c:\\games\\VALDREN WORLD\\",
                               u"C:/Games/Valdren World/", u"C:\\Games\\Valdren World\\\\"})
    EXPECT_EQ(FolderLockName(same), name) << testing::PrintToString(std::u16string(same));
  for (const char16_t* other :
       {u"C:\\Games\\Valdren World 2\\", u"D:\\Games\\Valdren World\\", u"C:\\Games\\"})
    EXPECT_NE(FolderLockName(other), name);
  // The namespace, then no further "\": the system reads it as a path otherwise.
  ASSERT_TRUE(name.starts_with(u"Local\\"));
  EXPECT_EQ(name.find(u'\\', 6), std::u16string::npos);
  EXPECT_LT(name.size(), 260u);
  EXPECT_EQ(FolderLockName(std::u16string(4000, u'x')).size(), name.size());
}

}  // namespace
