#include "core/language_table.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "toolkit/exception.h"

namespace {

TEST(LanguageTable, ReadsByIndexAndRejectsAnIndexBeyondTheTable) {
  LanguageTable table;
  table.Replace({u"font", u"Checking files, please wait..."});
  EXPECT_EQ(table.Text(1), u"Checking files, please wait...");
  try {
    table.Text(2);
    FAIL() << "index 2 of 2 texts was accepted";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"List index out of bounds (2)");
  }
}

// A reader racing language switches sees one whole list at a time: never a mix of two
// languages, never a list of the wrong length.
TEST(LanguageTable, ReadersNeverSeeAHalfReplacedList) {
  const LanguageTable::Texts english(13, u"english");
  const LanguageTable::Texts second(13, u"second");
  LanguageTable table;
  table.Replace(english);
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::thread reader([&] {
    while (!done) {
      const auto texts = table.Snapshot();
      if (texts->size() != 13 || (*texts != english && *texts != second)) ++torn;
      const std::u16string one = table.Text(12);
      if (one != u"english" && one != u"second") ++torn;
    }
  });
  for (int i = 0; i < 20000; ++i) table.Replace(i % 2 ? english : second);
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
}

}  // namespace
