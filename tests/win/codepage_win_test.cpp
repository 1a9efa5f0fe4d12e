// What the Windows code page adds to the portable code page suite: the Western code page's own
// characters, and no look-alike characters for those it lacks.
#include <windows.h>

#include <gtest/gtest.h>

#include "os/codepage.h"

namespace {

TEST(CodepageWin, UsesTheActiveWesternCodePage) {
  ASSERT_EQ(GetACP(), 1252u) << "the test prefix is expected to run with the Western code page";
  EXPECT_EQ(os::FromNarrow("\x80\x9F"), u"\u20AC\u0178");  // differs from ISO-8859-1 here
  EXPECT_EQ(os::ToNarrow(u"\u20AC\u0178"), "\x80\x9F");
}

TEST(CodepageWin, CharactersOutsideBecomeQuestionMarksNotLookAlikes) {
  // With best fit these would become "L", "\" and a quotation mark.
  EXPECT_EQ(os::ToNarrow(u"\u0141\uFF3C\uFF02"), "???");
}

}  // namespace
