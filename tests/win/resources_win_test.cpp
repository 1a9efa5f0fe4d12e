// The Win32 resource backend against resources compiled into this test program (win_tests.rc).
#include <gtest/gtest.h>
#include <string>

#include "toolkit/resources.h"

namespace {

std::string Text(const RcData& found) { return {found.bytes.begin(), found.bytes.end()}; }

TEST(ResourcesWin, FindsRcDataByNumberAndByNameInAnyCase) {
  struct Case {
    ResourceId id;
    ResourceStatus status;
    std::string bytes;
  };
  const Case cases[] = {
      {100, ResourceStatus::Ok, "abc"},           {u"TestBlob", ResourceStatus::Ok, "named"},
      {u"testblob", ResourceStatus::Ok, "named"}, {u"TESTBLOB", ResourceStatus::Ok, "named"},
      {101, ResourceStatus::NotFound, ""},        {u"Other", ResourceStatus::NotFound, ""},
  };
  for (const Case& c : cases) {
    const RcData found = FindRcData(c.id);
    EXPECT_EQ(found.status, c.status) << c.bytes;
    EXPECT_EQ(Text(found), c.bytes);
  }
}

TEST(ResourcesWin, LoadsStringTableTexts) {
  EXPECT_EQ(LoadResourceString(7), u"seven");
  EXPECT_EQ(LoadResourceString(8), u"line one\nline two");
  EXPECT_EQ(LoadResourceString(9), u"");
  EXPECT_EQ(LoadResourceString(5000), u"");
}

}  // namespace
