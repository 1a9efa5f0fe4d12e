// The request formats and texts of delivery, as the server and the player see them.
#include <bzlib.h>
#include <gtest/gtest.h>

#include "core/failure_boxes.h"
#include "core/failure_cause.h"
#include "core/path_rules.h"
#include "core/progress_text.h"
#include "core/request_plan.h"
#include "core/run_failure.h"

namespace {

// Compares the functions that build delivery's request addresses, request lists, failure boxes and
// progress text, and those that judge listed paths, with literal expected values. No server,
// worker thread or game folder takes part, so a failure here points at the formatting or the path
// rule itself. The cases stand in local tables, and one loop runs a whole table with EXPECT
// checks, so one wrong row doesn't hide the rows after it.
TEST(DeliveryAddress, PercentEncodesThePathAsUtf8AndKeepsItsSlashes) {
  const struct {
    std::u16string path;
    // For "sub dir\big.pak" the backslash becomes "/", the space "%20", and ".bz2" ends the
    // address. U+00E4 is encoded byte by byte from its UTF-8 form C3 A4, hence "%C3%A4". The
    // characters "~", "_", "-" and "." stay as they are.
    std::string address;
  } cases[] = {
      {u"sub dir\\big.pak", "http://127.0.0.1:8000/up/sub%20dir/big.pak.bz2"},
      {u"data\\img \u00E4.png", "http://127.0.0.1:8000/up/data/img%20%C3%A4.png.bz2"},
      {u"a+b&c~d_e-f.g", "http://127.0.0.1:8000/up/a%2Bb%26c~d_e-f.g.bz2"},
      {u"x%2Fy", "http://127.0.0.1:8000/up/x%252Fy.bz2"},  // the "%" itself is encoded
  };
  for (const auto& c : cases) {
    // The base already ends in "/", and the result has just that one slash before the path.
    EXPECT_EQ(SingleFileAddress(u"http://127.0.0.1:8000/up/", c.path), c.address);
  }
  // "%2F" anywhere in the address, the base included, reads "/"; another letter case does not.
  EXPECT_EQ(SingleFileAddress(u"http://h/a%2Fb%2fc/", u"f"), "http://h/a/b%2fc/f.bz2");
}

TEST(DeliveryRequestList, ItemsKeepBackslashesAndCompressToOneStream) {
  // RequestListItem returns one item without a separator, so the "*" between two items is put in
  // here.
  const std::string list = RequestListItem(u"a.txt") + "*" + RequestListItem(u"sub\\b.dll");
  EXPECT_EQ(list, "a.txt.bz2*sub\\b.dll.bz2");
  // Unlike an address, an item carries its UTF-8 bytes raw: U+0141 is C5 81, U+00F3 is C3 B3 and
  // U+017A is C5 BA. The plain "d" is written \x64 because a hex escape takes in every hex digit
  // that follows it, so "\xB3d" would be read as one escape.
  EXPECT_EQ(RequestListItem(u"\u0141\u00F3d\u017A.pak"), "\xC5\x81\xC3\xB3\x64\xC5\xBA.pak.bz2");

  std::string compressed = CompressList(list);
  // An assertion that ends the test: without any bytes the decoding below would have nothing to
  // work on.
  ASSERT_FALSE(compressed.empty());
  EXPECT_EQ(compressed.substr(0, 4), "BZh9");  // block size 9
  // The list is 23 bytes long. A longer one must still fit here, or bzlib reports a full output
  // buffer instead of BZ_OK.
  char restored[64];
  // Goes in as the buffer's capacity and comes back as the number of bytes decoded, which the last
  // comparison relies on.
  unsigned length = sizeof restored;
  // This call decodes a single bzip2 stream, so a list split over two streams would come back
  // incomplete and fail the comparison below.
  ASSERT_EQ(BZ2_bzBuffToBuffDecompress(restored, &length, compressed.data(),
                                       static_cast<unsigned>(compressed.size()), 0, 0),
            BZ_OK);
  EXPECT_EQ(std::string(restored, length), list);
}

TEST(FailureBox, EachKindOfFailureMakesItsOneBox) {
  // The note goes on a line of its own after a server's text. The boxes of a transfer and of a
  // step's own failure are expected without it.
  const std::u16string note = u"Paths are case-sensitive.";
  const struct {
    const char* name;
    RunFailure failure;
    // "Missing sub\b.dll.bz2" loses its leading word and its ".bz2", which leaves "sub\b.dll".
    // "Missing" alone leaves an empty path, so that box begins with the line break before the
    // note.
    MessageBoxRequest box;
  } cases[] = {
      {"a transfer",
       RunFailure::TransferOf(u"sub\\a.txt"),
       {u"sub\\a.txt", u"Unable to download...", MessageIcon::Error, MessageButtons::Ok}},
      {"download.php's missing item: the path alone",
       RunFailure::ServerTextOf(u"Missing sub\\b.dll.bz2"),
       {u"sub\\b.dll\n" + note, u"Unable to download...", MessageIcon::Error}},
      {"a short missing text",
       RunFailure::ServerTextOf(u"Missing"),
       {u"\n" + note, u"Unable to download...", MessageIcon::Error}},
      {"any other server text",
       RunFailure::ServerTextOf(u"Internal error"),
       {u"Internal error\n" + note, u"Unable to download...", MessageIcon::Error}},
      {"a step's own box",
       RunFailure::OwnBoxOf({u"disk full", u"Error", MessageIcon::Warning}),
       {u"disk full", u"Error", MessageIcon::Warning}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // None of these failures carries a cause, so the cause texts stay empty.
    EXPECT_EQ(FailureBox(c.failure, note, {}), c.box);
  }
}

// Each cause adds one sentence after a blank line: the box's own lines stay as they are.
TEST(FailureBox, TheCauseEndsTheBoxWithWhatHappenedAndWhatToDo) {
  const std::u16string note = u"Paths are case-sensitive.";
  const MessageBoxRequest disk_full{u"There is not enough free space.", u"Disk full",
                                    MessageIcon::Error};
  // Entry 1 is the sentence for an HTTP error, with "%s" standing for the status. Where the texts
  // are left empty, as in the rows with {}, the English sentence is expected.
  CauseTexts arabic;
  arabic[1] =
      u"\u0631\u062F\u0651 \u0627\u0644\u062E\u0627\u062F\u0645 \u0628\u062E\u0637\u0623 "
      u"(%s).";
  // Entry 3 is the sentence for a file in use. With no "%s" in it, the file's name is added
  // straight to its end, without a space.
  CauseTexts without_placeholder;
  without_placeholder[3] = u"Close the game:";
  const struct {
    const char* name;
    RunFailure failure;
    CauseTexts causes;
    // The whole text of the box, cause included. For a full disk a megabyte is 1,000,000 bytes:
    // 2,000,001 bytes give 3 MB, and 65,536 bytes give 1 MB.
    std::u16string text;
  } cases[] = {
      {"no answer from the server",
       RunFailure::TransferOf(u"files.xml", FailureCause::ServerUnreachable()),
       {},
       u"files.xml\n\nThe server could not be reached. Check your internet connection, then "
       u"press CHECK or start the launcher again."},
      {"an error status after the server's own text",
       RunFailure::ServerTextOf(u"Internal error", FailureCause::HttpError(500)),
       {},
       u"Internal error\n" + note +
           u"\n\nThe server answered with an error (500). Please try again later."},
      {"the window's language", RunFailure::TransferOf(u"a.txt", FailureCause::HttpError(503)),
       arabic,
       u"a.txt\n\n\u0631\u062F\u0651 \u0627\u0644\u062E\u0627\u062F\u0645 \u0628\u062E\u0637\u0623 "
       u"(503)."},
      {"a full disk: megabytes rounded up",
       RunFailure::OwnBoxOf(disk_full, FailureCause::DiskFull(2'000'001)),
       {},
       disk_full.text + u"\n\nFree at least 3 MB on the disk, then start the launcher again."},
      {"a full disk: never less than one megabyte",
       RunFailure::OwnBoxOf(disk_full, FailureCause::DiskFull(65'536)),
       {},
       disk_full.text + u"\n\nFree at least 1 MB on the disk, then start the launcher again."},
      {"a file in use is named",
       RunFailure::OwnBoxOf({u"FILE IN USE!", u"32"}, FailureCause::FileInUse(u"bin\\game.exe")),
       {},
       u"FILE IN USE!\n\nThe file bin\\game.exe is used by another program. Close the game, "
       u"then try again."},
      {"a translation without the placeholder still names the file",
       RunFailure::OwnBoxOf({u"FILE IN USE!", u"32"}, FailureCause::FileInUse(u"x.pak")),
       without_placeholder, u"FILE IN USE!\n\nClose the game:x.pak"},
      {"a refused list",
       RunFailure::OwnBoxOf({u"Not signed.", u"Update list not trusted"},
                            FailureCause::RefusedList()),
       {},
       u"Not signed.\n\nThe launcher refused the update list: the problem is on the game "
       u"server's side, not on your computer. Please try again later."},
      {"no cause known: no sentence", RunFailure::TransferOf(u"a.txt"), {}, u"a.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected box is made from the same failure with its cause cleared, and only its text is
    // then replaced. A cause that changed the caption, the icon or the buttons would therefore
    // fail the comparison.
    RunFailure without_cause = c.failure;
    without_cause.cause = {};
    MessageBoxRequest expected = FailureBox(without_cause, note, {});
    expected.text = c.text;
    EXPECT_EQ(FailureBox(c.failure, note, c.causes), expected);
  }
}

TEST(FailureBox, AFileAnotherProgramHoldsIsNamedWithTheCauseInTheChecksBox) {
  // Both results are NotOpened. Only this one, with true in its last field, gets the sentence
  // about another program; the other box shows the bare path. The error code becomes the caption
  // in both.
  const HashResult held{HashStatus::NotOpened, u"data\\x.pak", u"32", true};
  const HashResult missing{HashStatus::NotOpened, u"data\\y.pak", u"2", false};
  EXPECT_EQ(UnreadableFileBox(held, {}),
            (MessageBoxRequest{u"data\\x.pak\n\nThe file data\\x.pak is used by another "
                               u"program. Close the game, then try again.",
                               u"32", MessageIcon::None, MessageButtons::Ok}));
  EXPECT_EQ(UnreadableFileBox(missing, {}),
            (MessageBoxRequest{u"data\\y.pak", u"2", MessageIcon::None, MessageButtons::Ok}));
}

// Only an error status or a transfer that never reached the server tells more than the box.
TEST(TransferCause, ComesFromTheStatusOrTheMissingConnection) {
  // No single column decides the cause. Failed with status 0 means an unreachable server only when
  // the connection was never made, while Stopped and OutOfMemory give no cause even then. A 404
  // counts as an HTTP error although the result is WriteRefused.
  const struct {
    TransferResult result;
    long status;
    bool reached;
    FailureCause cause;
  } cases[] = {
      {TransferResult::Failed, 0, false, FailureCause::ServerUnreachable()},
      {TransferResult::HttpError, 500, true, FailureCause::HttpError(500)},
      {TransferResult::WriteRefused, 404, true, FailureCause::HttpError(404)},  // an error page
      {TransferResult::Failed, 200, true, {}},                                  // a reply cut short
      {TransferResult::Failed, 0, true, {}},  // connected, then refused (TLS, a timeout)
      {TransferResult::Stopped, 0, false, {}},
      {TransferResult::OutOfMemory, 0, false, {}},
  };
  for (const auto& c : cases) {
    // The rows have no names, so the three inputs are printed to tell which one failed.
    EXPECT_EQ(TransferCause(c.result, c.status, c.reached), c.cause)
        << static_cast<int>(c.result) << " " << c.status << " " << c.reached;
  }
}

TEST(DeliveryAmount, MegabytesUpToOneGigabyteThenGigabytes) {
  const struct {
    uint64_t received, total;
    // Units are decimal: 1,000,000,000 bytes are still "1000 MB", and one byte more turns to "1.0
    // GB". The percentage is a whole number: 1,000,000,001 of 3,000,000,000 is 33.3 and shows as
    // 33%.
    std::u16string text;
  } cases[] = {
      {2'400'000, 3'000'000, u"2 MB of 3 MB (80%)"},
      {1'500'000'000, 2'000'000'000, u"1.5 GB of 2.0 GB (75%)"},
      {1'000'000'000, 1'000'000'000, u"1000 MB of 1000 MB (100%)"},
      {1'000'000'001, 3'000'000'000, u"1.0 GB of 3.0 GB (33%)"},
      {0, 9'437'185, u"0 MB of 9 MB (0%)"},
      {512, 0, u"0 MB of 0 MB (100%)"},  // nothing to receive: no division by zero
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDeliveryAmount(c.received, c.total), c.text);
}

TEST(DeliveryPaths, OnlyPathsInsideTheGameFolderAreConfined) {
  // A ".." component is refused even where the path would end up inside the folder, as "a/../x"
  // does. A colon is refused wherever it stands, which covers drives and stream names alike.
  for (const char16_t* refused :
       {u"..", u"..\\x", u"a\\..\\..\\x", u"a/../x", u"C:\\x", u"C:x", u"\\x", u"/x", u"a:b",
        u"file.txt:stream", u"...\\x", u".. \\x", u""}) {
    EXPECT_FALSE(IsConfinedPath(refused)) << testing::PrintToString(std::u16string(refused));
  }
  // Dots inside a longer name are harmless. A "." component passes here, although FirstNameFault
  // reports it as a fault, so the two checks don't replace each other.
  for (const char16_t* kept :
       {u"a.txt", u"sub\\b.dll", u"..a", u"a..b\\c", u".hidden", u"a\\.\\b"}) {
    EXPECT_TRUE(IsConfinedPath(kept)) << testing::PrintToString(std::u16string(kept));
  }
}

// A name's limit is counted in UTF-8 bytes, as os::Utf16ToUtf8 writes it: ASCII one byte, "ü"
// two, "€" three, a surrogate pair four and a lone surrogate three (U+FFFD).
TEST(DeliveryPaths, EmptyDotAndOverlongNamesAreFaults) {
  // Takes a string as its unit because U+1F600 fills two UTF-16 code units; the count is of
  // characters, not of code units.
  const auto repeated = [](std::u16string_view unit, size_t count) {
    std::u16string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
  };
  const std::u16string longest(255, u'n');
  // The rows stand on both sides of 255 bytes: 127 x 2 + 1, 85 x 3 and 63 x 4 + 3 all make 255 and
  // pass, while 128 x 2 and 64 x 4 make 256 and are too long.
  const struct {
    std::u16string path;
    NameFault fault;
    std::u16string name;  // the component named
  } cases[] = {
      {u"a\\b.txt", NameFault::None, u""},
      {u"a/b\\c", NameFault::None, u""},
      {u".hidden\\..x", NameFault::None, u""},
      {u"", NameFault::Empty, u""},
      {u"\\x", NameFault::Empty, u""},
      {u"a\\\\x", NameFault::Empty, u""},
      {u"a\\/x", NameFault::Empty, u""},
      {u"a\\", NameFault::Empty, u""},
      {u".", NameFault::Dot, u"."},
      {u"a\\.\\x", NameFault::Dot, u"."},
      {u"a/.", NameFault::Dot, u"."},
      {longest, NameFault::None, u""},
      {u"a\\" + longest + u"n\\x", NameFault::TooLong, longest + u"n"},
      {repeated(u"\u00FC", 127) + u"n", NameFault::None, u""},
      {repeated(u"\u00FC", 128), NameFault::TooLong, repeated(u"\u00FC", 128)},
      {repeated(u"\u20AC", 85), NameFault::None, u""},
      {repeated(u"\u20AC", 85) + u"n", NameFault::TooLong, repeated(u"\u20AC", 85) + u"n"},
      {repeated(u"\U0001F600", 63) + u"nnn", NameFault::None, u""},
      {repeated(u"\U0001F600", 64), NameFault::TooLong, repeated(u"\U0001F600", 64)},
      {repeated(u"\xD800", 85), NameFault::None, u""},
      {repeated(u"\xDC00", 86), NameFault::TooLong, repeated(u"\xDC00", 86)},
  };
  for (const auto& c : cases) {
    const PathNameFault found = FirstNameFault(c.path);
    // Some of these paths run past 250 characters, so a failure prints only the first 20.
    EXPECT_EQ(found.fault, c.fault) << testing::PrintToString(c.path.substr(0, 20));
    EXPECT_EQ(std::u16string(found.name), c.name) << testing::PrintToString(c.path.substr(0, 20));
  }
}

// Windows opens a device for these names wherever they stand, and drops a final dot or space
// from a name, so the file made would not be the one listed.
TEST(DeliveryPaths, DeviceNamesAndNamesEndingInADotOrASpaceAreRefused) {
  // Letter case doesn't matter, and the name is judged by what stands before its first dot, less
  // any spaces there: "nul.tar.gz" and "aux .txt" are both devices. The superscript digits U+00B9
  // and U+00B3 count as port numbers too.
  for (const char16_t* refused :
       {u"CON",        u"prn",        u"Aux",       u"nUl",       u"COM1",
        u"com9",       u"LPT1",       u"lpt9",      u"COM\u00B9", u"lpt\u00B3",
        u"NUL.txt",    u"nul.tar.gz", u"aux .txt",  u"con ",      u"aux\\x",
        u"a\\Com3\\b", u"a/lpt5.log", u"x\\NUL",    u"name.",     u"name ",
        u"dir.\\x",    u"dir \\x",    u"a\\b. \\c", u"a.txt.",    u"sub\\CON.log\\y"}) {
    EXPECT_FALSE(IsConfinedPath(refused)) << testing::PrintToString(std::u16string(refused));
  }
  // Near misses that must stay allowed: a port number is one digit from 1 to 9, so COM0 and COM10
  // are ordinary names. In "a.con" and ".nul" the device name stands only after the dot, and a
  // leading space is no fault.
  for (const char16_t* kept : {u"CONFIG.txt", u"console\\x", u"NULL", u"nul_x", u"xnul",
                               u"auxiliary.dat", u"COM10", u"COM0", u"LPT", u"com1x.txt", u"a.con",
                               u"x\\aux1", u".nul", u"name.txt", u"a b.c", u" lead", u"a\\.\\b"}) {
    EXPECT_TRUE(IsConfinedPath(kept)) << testing::PrintToString(std::u16string(kept));
  }
}

}  // namespace
