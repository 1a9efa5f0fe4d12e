/*
 * Tests ParseManifest, which fills an EntrySet and a self File from manifest text and reports
 * through a ManifestResult. Small tests build their input with Element and Document and hand it to
 * Parse, which also gathers the message boxes the result would lead to; ErrorOf narrows that to
 * the description of a bad entry. Tests that need an EntrySet or File of their own call
 * ParseManifest directly. The last part generates 20,000 entries, plants faults at chosen indexes,
 * and checks that the outcome is the one an entry-by-entry reading gives.
 */
#include "core/manifest.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/failure_boxes.h"
#include "support/scripted_dialogs.h"

namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef";
// The sixteen bytes that kHash spells, two hexadecimal digits to a byte. Tests compare parsed
// hashes with this, so the two constants must change together.
const Digest kDigest = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

// Everything one reading produced, kept together so that a test can check the status, the entries,
// the self entry and the boxes of the same call.
struct Parsed {
  ManifestResult result;
  bool ok = false;
  EntrySet entries;
  File self;
  // The boxes the worker shows for the result: the warnings, then the failure's.
  std::vector<MessageBoxRequest> boxes;
  // Copies the entries in the set's own order, which is path order and not document order, so that
  // tests can index them.
  std::vector<File> Files() const { return std::vector<File>(entries.begin(), entries.end()); }
};

// Warnings come first and the failure last, and a successful result adds no failure box. A result
// with two over-long paths and a bad entry therefore gives three boxes.
std::vector<MessageBoxRequest> BoxesFor(const ManifestResult& result) {
  std::vector<MessageBoxRequest> boxes;
  for (const std::u16string& path : result.tooLongPaths) boxes.push_back(TooLongPathBox(path));
  if (!result) boxes.push_back(ManifestFailureBox(result));
  return boxes;
}

// The reader itself shows nothing, whatever it reads.
Parsed Parse(std::string_view manifest) {
  // Set up before ParseManifest runs, so that a box shown during the reading would turn up in
  // Boxes() below.
  ScriptedDialogs dialogs;
  Parsed parsed;
  parsed.result = ParseManifest(manifest, parsed.entries, parsed.self);
  parsed.ok = static_cast<bool>(parsed.result);
  // An EXPECT and not an ASSERT, because a fatal assertion returns without a value and this
  // function has to return a Parsed.
  EXPECT_TRUE(dialogs.Boxes().empty());
  parsed.boxes = BoxesFor(parsed.result);
  return parsed;
}

// An entry element with the attributes given and a valid hash.
std::string Element(const std::string& name, const std::string& attributes) {
  // The hash is added here, so the attributes passed in must not hold one: a repeated attribute is
  // not well-formed XML. Tests that need a bad or absent hash write the element out by hand.
  return "<" + name + " " + attributes + " hash=\"" + kHash + "\"/>";
}

std::string Document(const std::string& children) { return "<files>" + children + "</files>"; }

// The fault of the list's bad entry.
std::u16string ErrorOf(const std::string& manifest) {
  const Parsed parsed = Parse(manifest);
  // Any other status, success and malformed XML included, gives a marker that matches no expected
  // description, so the caller's comparison fails instead of passing by accident.
  if (parsed.result.status != ManifestStatus::BadEntry) return u"(no error)";
  return parsed.result.description;
}

TEST(ParseManifest, RootWithoutChildrenGivesNothing) {
  // The second document has a root called "anything": the name of the root element does not
  // matter, only its children do.
  for (const char* manifest : {"<files/>", "<?xml version=\"1.0\"?>\n<anything></anything>\n"}) {
    Parsed parsed = Parse(manifest);
    EXPECT_TRUE(parsed.ok);
    EXPECT_EQ(parsed.result.description, u"");
    EXPECT_TRUE(parsed.entries.Empty());
    EXPECT_EQ(parsed.self.path, u"");
    EXPECT_EQ(parsed.self.size, 0);
    EXPECT_TRUE(parsed.boxes.empty());
  }
}

TEST(ParseManifest, ReadsSelfOnlyInFirstPlace) {
  Parsed first =
      Parse(Document(Element("self", "path=\"launcher.exe\" size=\"77\" timestamp=\"5\"") +
                     Element("normal", "path=\"a.txt\"")));
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.self.path, u"launcher.exe");
  EXPECT_EQ(first.self.hash, kDigest);
  EXPECT_EQ(first.self.size, 77);
  EXPECT_EQ(first.self.timestamp.Bits(), 0u);  // the self entry has no timestamp
  ASSERT_EQ(first.entries.Size(), 1u);
  EXPECT_EQ(first.Files()[0].path, u"a.txt");

  // A self entry without a size reads as -1, which keeps it apart from a stated size of 0. An
  // ordinary entry without a size reads as 0.
  Parsed without_size = Parse(Document(Element("self", "path=\"launcher.exe\"")));
  EXPECT_EQ(without_size.self.size, -1);
  EXPECT_TRUE(without_size.entries.Empty());

  // Behind another entry, "self" is just one more unknown element name: it lands in the set as an
  // ordinary, non-critical entry and the self File stays as it was.
  Parsed second = Parse(Document(Element("normal", "path=\"a.txt\"") +
                                 Element("self", "path=\"launcher.exe\" size=\"9\"")));
  EXPECT_EQ(second.self.path, u"");
  ASSERT_EQ(second.entries.Size(), 2u);
  // Copied by value, since the vector Files() returns is gone at the end of the statement. Index 1
  // holds because "a.txt" sorts before "launcher.exe".
  const File as_entry = second.Files()[1];
  EXPECT_EQ(as_entry.path, u"launcher.exe");
  EXPECT_FALSE(as_entry.critical);
  EXPECT_EQ(as_entry.size, 9);
}

TEST(ParseManifest, SelfHashFollowsTheStrictRule) {
  // The 32 valid digits plus one more "0" make 33 characters. The self entry needs the exact
  // length, so this is refused with the whole text in the message.
  const std::string self = "<self path=\"l.exe\" hash=\"" + std::string(kHash) + "0\"/>";
  EXPECT_EQ(ErrorOf(Document(self)), u"Invalid hash: 0123456789abcdef0123456789abcdef0");
  // The same 33 characters pass the lenient rule of an ordinary entry.
  EXPECT_TRUE(Parse(Document(Element("normal", "path=\"x\"") + "<normal path=\"l.exe\" hash=\"" +
                             kHash + "0\"/>"))
                  .ok);
}

TEST(ParseManifest, ReadsFlagsAndAttributes) {
  struct Case {
    std::string element;
    bool critical, once;
    std::u16string path;
    int64_t size;
  };
  // Only the exact lower-case name "critical" sets the flag; "Critical" and "whatever" read as
  // ordinary entries. The presence of once counts and not its value, so "" and "no" both set it.
  // Negative sizes are kept, and a missing path reads as empty. The "d" in the UTF-8 path is
  // written \x64 because a plain d after \xB3 would be taken as a further digit of that escape.
  const Case cases[] = {
      {Element("normal", "path=\"n\" size=\"12\""), false, false, u"n", 12},
      {Element("critical", "path=\"c\""), true, false, u"c", 0},
      {Element("Critical", "path=\"C2\""), false, false, u"C2", 0},
      {Element("whatever", "path=\"w\" size=\"9437185\""), false, false, u"w", 9437185},
      {Element("normal", "path=\"o1\" once=\"once\""), false, true, u"o1", 0},
      {Element("normal", "path=\"o2\" once=\"\""), false, true, u"o2", 0},
      {Element("critical", "path=\"o3\" once=\"no\" size=\"-3\""), true, true, u"o3", -3},
      {Element("normal", "path=\"Dane\\\xC5\x81\xC3\xB3\x64\xC5\xBA &amp; co.pak\""), false, false,
       u"Dane\\\u0141\u00F3d\u017A & co.pak", 0},
      {Element("normal", "size=\"1\""), false, false, u"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Parsed parsed = Parse(Document(c.element));
    ASSERT_TRUE(parsed.ok);
    ASSERT_EQ(parsed.entries.Size(), 1u);
    const File entry = parsed.Files()[0];
    EXPECT_EQ(entry.critical, c.critical);
    EXPECT_EQ(entry.once, c.once);
    EXPECT_EQ(entry.path, c.path);
    EXPECT_EQ(entry.size, c.size);
    EXPECT_EQ(entry.hash, kDigest);
  }
}

TEST(ParseManifest, ReadsTimestampsAsHexadecimalPatterns) {
  struct Case {
    std::string attribute;
    uint64_t bits;
  };
  // A missing attribute gives 0. Leading zeros do not count towards the 64-bit limit, so a text of
  // more than sixteen digits can still be valid, and digits of either case are accepted.
  const Case cases[] = {
      {"", 0},
      {"timestamp=\"00000000000000000ff\"", 0xFF},
      {"timestamp=\"41d9a2b3c4d5e6f7\"", 0x41D9A2B3C4D5E6F7},
      {"timestamp=\"0\"", 0},
      {"timestamp=\"421e4cfffe000000\"", 0x421E4CFFFE000000},  // 3001-01-01, the latest taken
      {"timestamp=\"8000000000000000\"", 0x8000000000000000},  // minus zero
      {"timestamp=\"FFEFFFFFFFFFFFFF\"", 0xFFEFFFFFFFFFFFFF},  // finite, however negative
  };
  for (const Case& c : cases) {
    Parsed parsed = Parse(Document(Element("normal", "path=\"t\" " + c.attribute)));
    ASSERT_EQ(parsed.entries.Size(), 1u) << c.attribute;
    EXPECT_EQ(parsed.Files()[0].timestamp.Bits(), c.bits) << c.attribute;
  }
  // Built directly from its bits, as the parser refuses this pattern. All exponent bits and a
  // non-zero fraction make it a NaN, for which both comparisons are false.
  const Timestamp all_bits(~uint64_t{0});  // a NaN: neither newer nor older than anything
  EXPECT_FALSE(all_bits > Timestamp(1));
  EXPECT_FALSE(all_bits < Timestamp(1));
}

TEST(ParseManifest, RejectsTimestampsThatAreNotHexadecimal64BitNumbers) {
  // The first text has seventeen significant digits and overflows 64 bits. An empty attribute is
  // an error, unlike a missing one. Prefixes, signs and spaces are refused too, even where a
  // library conversion such as strtoull would skip or accept them.
  for (const std::string text : {"1ffffffffffffffff", "", "0x12", "12 ", " 12", "-1", "+1", "g"}) {
    const std::string manifest =
        Document(Element("normal", "path=\"t\" timestamp=\"" + text + "\""));
    // The message puts its own 0x before the text as written, so the input "0x12" is reported as
    // '0x0x12'. Widening char by char is enough here because the texts are ASCII.
    const std::u16string expected =
        u"'0x" + std::u16string(text.begin(), text.end()) + u"' is not a valid integer value";
    EXPECT_EQ(ErrorOf(manifest), expected) << text;
  }
}

// Stored as the newest installed timestamp, an infinity or a date centuries ahead would hide
// every later update and a NaN would never compare: they are refused as the other invalid
// timestamps are.
TEST(ParseManifest, RejectsTimestampsThatAreNotPlausibleDates) {
  // Infinities and NaNs of both signs are covered, one of them behind leading zeros. The last text
  // is the accepted limit plus 0x40000: at that magnitude the lowest bit of the double is worth
  // 2^-18, so 2^18 of them add exactly one second.
  for (const std::string text :
       {"7ff0000000000000", "FFF0000000000000", "7ff8000000000000", "7ff0000000000001",
        "FFFFFFFFFFFFFFFF", "0007ff0000000000000", "7FEFFFFFFFFFFFFF" /* the largest double */,
        "7e37e43c8800759c" /* 1e300 */, "421e4cfffe040000" /* a second past 3001-01-01 */}) {
    const std::string manifest =
        Document(Element("normal", "path=\"a\"") +
                 Element("normal", "path=\"t\" timestamp=\"" + text + "\""));
    const std::u16string expected =
        u"'0x" + std::u16string(text.begin(), text.end()) + u"' is not a valid integer value";
    EXPECT_EQ(ErrorOf(manifest), expected) << text;
  }
}

TEST(ParseManifest, ABadEntryLeavesTheEntriesBeforeIt) {
  ScriptedDialogs dialogs;
  EntrySet entries;
  File self;
  // The entry for "c" has no hash and ends the reading. "b" and "a" stay in the set, which lists
  // them as a, b, and "d" is never added.
  const std::string manifest =
      Document(Element("normal", "path=\"b\"") + Element("normal", "path=\"a\"") +
               "<normal path=\"c\"/>" + Element("normal", "path=\"d\""));
  EXPECT_EQ(ParseManifest(manifest, entries, self).status, ManifestStatus::BadEntry);
  std::vector<std::u16string> paths;
  for (const File& entry : entries) paths.push_back(entry.path);
  EXPECT_EQ(paths, (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_TRUE(dialogs.Boxes().empty());
}

TEST(ParseManifest, EntriesWithoutHashEndWithInvalidHash) {
  // Text between the elements counts as a child without a hash, so it ends the reading just as an
  // element without one does. The description then has nothing after the colon.
  EXPECT_EQ(ErrorOf(Document(Element("normal", "path=\"a\"") + "stray text" +
                             Element("normal", "path=\"b\""))),
            u"Invalid hash: ");
  EXPECT_EQ(ErrorOf(Document("<normal path=\"a\"/>")), u"Invalid hash: ");
  // This hash has the right length of 32, but its "x" is not a hexadecimal digit. It guards
  // against a conversion that would take "0x" as a prefix.
  EXPECT_EQ(ErrorOf(Document("<normal path=\"a\" hash=\"0x23456789abcdef0123456789abcdef\"/>")),
            u"Invalid hash: 0x23456789abcdef0123456789abcdef");
}

TEST(ParseManifest, KeepsTheFirstOfPathsThatDifferInCase) {
  // The second path equals the first apart from case and is dropped whole: neither its size of 2
  // nor its critical flag reaches the entry already held. The third is read last yet comes out
  // first, by path order.
  Parsed parsed = Parse(Document(Element("normal", "path=\"Data\\x.dll\" size=\"1\"") +
                                 Element("critical", "path=\"data\\X.DLL\" size=\"2\"") +
                                 Element("normal", "path=\"Data\\a.dll\" size=\"3\"")));
  ASSERT_EQ(parsed.entries.Size(), 2u);
  const std::vector<File> files = parsed.Files();
  EXPECT_EQ(files[0].path, u"Data\\a.dll");
  EXPECT_EQ(files[1].path, u"Data\\x.dll");
  EXPECT_EQ(files[1].size, 1);
  EXPECT_FALSE(files[1].critical);
}

// Encodes text as UTF-16 behind its byte order mark. U+0141 becomes the bytes 01 41 in big-endian
// order and 41 01 in little-endian order.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    // Each pair is appended as a std::string of two chars, so the zero byte of an ASCII character
    // is kept and does not end the text.
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

TEST(ParseManifest, ReadsEveryTextEncodingAndLineEnd) {
  const std::u16string expected = u"Dane\\\u0141\u00F3d\u017A.pak";
  const std::u16string wide = u"<files>\r\n<normal path=\"" + expected + u"\" hash=\"" +
                              std::u16string(kHash, kHash + 32) + u"\"/>\r\n</files>\r\n";
  const std::string utf8 = "<files>\n" +
                           Element("normal", "path=\"Dane\\\xC5\x81\xC3\xB3\x64\xC5\xBA.pak\"") +
                           "\n</files>";
  auto with_line_ends = [&](const char* end) {
    std::string text = utf8;
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
      text.replace(at, 1, end);
      // Moves to the last character of the replacement, so the next search starts behind it.
      // Without this step "\r\n" would have its own new "\n" found again and the loop would not
      // end.
      at += std::strlen(end) - 1;
    }
    return text;
  };
  const std::string manifests[] = {
      utf8,                   // no mark: the narrow code page keeps the UTF-8 bytes
      "\xEF\xBB\xBF" + utf8,  // UTF-8 mark
      Utf16(wide, false),     // UTF-16 little-endian mark
      Utf16(wide, true),      // UTF-16 big-endian mark
      with_line_ends("\r"),   // CR alone
      with_line_ends("\r\n"),
  };
  for (const std::string& manifest : manifests) {
    Parsed parsed = Parse(manifest);
    ASSERT_TRUE(parsed.ok) << testing::PrintToString(manifest);
    ASSERT_EQ(parsed.entries.Size(), 1u);
    EXPECT_EQ(parsed.Files()[0].path, expected) << testing::PrintToString(manifest);
  }
}

TEST(ParseManifest, RejectsDocumentsThatAreNotWellFormed) {
  struct Case {
    std::string manifest;
    std::u16string description;
  };
  // The error page stands for a server's reply saved in place of a manifest. Its <hr> is never
  // closed, so </body> meets the wrong open element.
  const Case cases[] = {
      {"", u"No document element found"},
      {"   \r\n", u"No document element found"},
      {"<files><normal></files>", u"Start-end tags mismatch"},
      {"<files", u"Error parsing start element tag"},
      {"<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
       "<center><h1>404 Not Found</h1></center>\r\n<hr><center>nginx</center>\r\n</body>\r\n"
       "</html>\r\n",
       u"Start-end tags mismatch"},
  };
  for (const Case& c : cases) {
    ScriptedDialogs dialogs;
    EntrySet entries;
    // The set and the self File start out filled, which Parse cannot do, so that the checks below
    // can tell "left alone" from "cleared". This differs from a bad entry, which leaves the
    // entries read before it in the set.
    entries.Insert(File(false, false, u"kept", std::u16string(kHash, kHash + 32), 1, Timestamp()));
    File self(false, false, u"self.exe", std::u16string(kHash, kHash + 32), 2, Timestamp());
    const ManifestResult read = ParseManifest(c.manifest, entries, self);
    EXPECT_EQ(read.status, ManifestStatus::NotWellFormed) << c.manifest;
    EXPECT_TRUE(dialogs.Boxes().empty());
    const std::vector<MessageBoxRequest> boxes = BoxesFor(read);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"Error in XML file!");
    EXPECT_EQ(boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(boxes[0].text, c.description) << c.manifest;
    EXPECT_EQ(entries.Size(), 1u);  // a rejected manifest changes nothing
    EXPECT_EQ(self.path, u"self.exe");
  }
}

TEST(ParseManifest, RejectsANodeNamedTimestampAnywhere) {
  // The node is found as the root, as a child, nested two levels down and after text. It takes
  // precedence over faults in entries: the <timestamp> child and the stray text have no hash, yet
  // the status is HoldsTimestamp and not BadEntry. Attributes named timestamp are unaffected.
  const std::string manifests[] = {
      "<timestamp/>",
      Document("<timestamp>1</timestamp>" + Element("normal", "path=\"a\"")),
      Document(Element("normal", "path=\"a\"") + "<normal path=\"b\" hash=\"" + kHash +
               "\"><x><y/><timestamp/></x></normal>"),
      // Parsing in place overwrites the "<" that ends a run of text: the name is looked for in
      // the text as it came.
      Document(Element("normal", "path=\"a\"") + "text<timestamp/>"),
  };
  for (const std::string& manifest : manifests) {
    Parsed parsed = Parse(manifest);
    EXPECT_EQ(parsed.result.status, ManifestStatus::HoldsTimestamp) << manifest;
    ASSERT_EQ(parsed.boxes.size(), 1u);
    EXPECT_EQ(parsed.boxes[0].caption, u"Error in XML file!");
    EXPECT_EQ(parsed.boxes[0].text, u"Invalid XML (contains <timestamp />)!");
    EXPECT_EQ(parsed.boxes[0].icon, MessageIcon::Error);
  }
}

TEST(ParseManifest, ShortensOverLongPathsAfterAWarning) {
  // The 9000 characters are cut to 8191 in the stored entry, while tooLongPaths keeps the full
  // path for the warning. The reading still succeeds.
  Parsed parsed = Parse(Document(Element("normal", "path=\"" + std::string(9000, 'p') + "\"")));
  ASSERT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.Files()[0].path, std::u16string(8191, u'p'));
  ASSERT_EQ(parsed.boxes.size(), 1u);
  EXPECT_EQ(parsed.boxes[0].caption, u"Warning");
  EXPECT_EQ(parsed.result.tooLongPaths, std::vector<std::u16string>{std::u16string(9000, u'p')});
}

// The worker shows the warnings after the reading, so the result must keep every one of them in
// the order read, the self entry's first, also when a bad entry ends the reading: none after it.
TEST(ParseManifest, KeepsTheWarningsInOrderUpToABadEntry) {
  const std::string self_path(9000, 'q'), first(8500, 'r'), after_bad(9000, 's');
  const Parsed parsed = Parse(Document(
      Element("self", "path=\"" + self_path + "\"") + Element("normal", "path=\"" + first + "\"") +
      Element("normal", "path=\"ok\"") + "<normal path=\"bad\" hash=\"zz\"/>" +
      Element("normal", "path=\"" + after_bad + "\"")));
  EXPECT_EQ(parsed.result.status, ManifestStatus::BadEntry);
  EXPECT_EQ(parsed.result.description, u"Invalid hash: zz");
  EXPECT_EQ(parsed.result.tooLongPaths,
            (std::vector<std::u16string>{std::u16string(self_path.begin(), self_path.end()),
                                         std::u16string(first.begin(), first.end())}));
  // Two warnings, for the self entry and the "r" path, and then the failure. The "s" path behind
  // the bad entry adds nothing.
  ASSERT_EQ(parsed.boxes.size(), 3u);
  EXPECT_EQ(parsed.boxes[0].text, u"Too long: \"" + std::u16string(9000, u'q') + u"\"");
  EXPECT_EQ(parsed.boxes[0].icon, MessageIcon::Warning);
  EXPECT_EQ(parsed.boxes[2].text, u"Invalid hash: zz");
  EXPECT_EQ(parsed.boxes[2].caption, u"Error in XML file!");
}

// A manifest large enough to be read on several threads, with entries that tell each other
// apart in every field. Every tenth entry repeats the path of the one before it in capitals.
struct LargeManifest {
  static constexpr int kEntries = 20'000;
  std::vector<std::string> elements;

  // Index 18 gives "f00018" and index 19 gives "F00018", the same path apart from case. Padding to
  // five digits makes path order equal index order, which the checks on the parsed set depend on.
  static std::string Name(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%05d", i % 10 == 9 ? i - 1 : i);
    std::string text = name;
    if (i % 10 == 9) text[0] = 'F';
    return text;
  }
  static std::string Hex(uint64_t value, int digits) {
    std::string text(static_cast<size_t>(digits), '0');
    // Fills from the right and drops whatever does not fit, so Hex(0x1f, 4) gives "001f".
    for (int d = digits - 1; d >= 0; --d, value >>= 4) {
      text[static_cast<size_t>(d)] = "0123456789abcdef"[value & 15];
    }
    return text;
  }

  LargeManifest() {
    for (int i = 0; i < kEntries; ++i) {
      const auto n = static_cast<uint64_t>(i);
      std::string element = i % 7 == 0 ? "<critical" : "<normal";
      // The multiplication wraps modulo 2^64, which is well defined for unsigned values, and the
      // second half of the hash is the index itself, so no two hashes are equal. The timestamps
      // stay just above 0x41D9000000000000, well inside the accepted range.
      element += " path=\"" + Name(i) + "\" size=\"" + std::to_string(i + 1) + "\" hash=\"" +
                 Hex(n * 0x9E3779B97F4A7C15u, 16) + Hex(n, 16) + "\" timestamp=\"" +
                 Hex(n + 0x41D9000000000000u, 16) + "\"";
      if (i % 11 == 0) element += " once=\"1\"";
      elements.push_back(element + "/>");
    }
  }
  std::string Text() const {
    std::string children;
    // Joined anew on each call, so a test can replace single elements first and then ask for the
    // text.
    for (const std::string& element : elements) children += element;
    return Document(children);
  }
  // Whether entry i, read as written, matches index i.
  static bool Matches(const File& entry, int i) {
    // Works the expected fields out from the index with the same formulas as the constructor; a
    // change to one has to be made in the other.
    const auto n = static_cast<uint64_t>(i);
    std::string hash = Hex(n * 0x9E3779B97F4A7C15u, 16) + Hex(n, 16);
    Digest digest{};
    for (size_t b = 0; b < digest.size(); ++b) {
      digest[b] = static_cast<uint8_t>(std::stoi(hash.substr(2 * b, 2), nullptr, 16));
    }
    const std::string name = Name(i);
    return entry.path == std::u16string(name.begin(), name.end()) && entry.size == i + 1 &&
           entry.hash == digest && entry.timestamp.Bits() == n + 0x41D9000000000000u &&
           entry.critical == (i % 7 == 0) && entry.once == (i % 11 == 0);
  }
};

// The first of several entries that warn or throw decides, wherever the threads split the work:
// warnings come in order, the error is the first bad entry's, and the set holds every entry
// before it, first of equal paths winning, in path order.
TEST(ParseManifest, ALargeManifestReadsAsASmallOneEntryByEntry) {
  const LargeManifest large;
  // The entries of index below end but skipped, as files holds them.
  const auto expect_entries_before = [](const std::vector<File>& files, int end, int skipped) {
    // Walks the indexes and the files side by side, and at moves on only for entries that should
    // have been kept. For all 20,000 entries that is 18,000 files.
    size_t at = 0;
    for (int i = 0; i < end; ++i) {
      // The skipped index must not end in 8. Its capitalised repeat would then have no earlier
      // equal path and would stay in the set, where this loop does not expect it.
      if (i % 10 == 9 || i == skipped) continue;  // the capitalised repeat is dropped
      ASSERT_LT(at, files.size());
      ASSERT_TRUE(LargeManifest::Matches(files[at], i)) << "entry " << i;
      ++at;
    }
    // Catches surplus files, such as entries that were read behind the bad one.
    EXPECT_EQ(at, files.size());
  };

  Parsed whole = Parse(large.Text());
  EXPECT_TRUE(whole.ok);
  EXPECT_TRUE(whole.boxes.empty());
  expect_entries_before(whole.Files(), LargeManifest::kEntries, -1);

  // In the second case the bad timestamp at 100 comes before the bad hash at 18,000, so its error
  // is reported, and the long path at 17,000 gives no warning.
  const struct {
    int long_path, bad_hash, bad_timestamp;  // -1: none
    std::u16string error;
  } cases[] = {
      {12'345, 15'000, 19'999, u"Invalid hash: zz"},
      {17'000, 18'000, 100, u"'0x41d9zz' is not a valid integer value"},
      {-1, 5, -1, u"Invalid hash: zz"},
      {-1, LargeManifest::kEntries - 1, -1, u"Invalid hash: zz"},
      // Either side of where one thread's share of the entries meets the next one's.
      {1'023, 1'024, -1, u"Invalid hash: zz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "long path " << c.long_path << ", bad hash " << c.bad_hash
                                    << ", bad timestamp " << c.bad_timestamp);
    // A fresh copy for each case, so that faults do not carry over to the next one.
    LargeManifest faulty = large;
    if (c.long_path >= 0) {
      faulty.elements[static_cast<size_t>(c.long_path)] =
          Element("normal", "path=\"" + std::string(9000, 'q') + "\"");
    }
    if (c.bad_hash >= 0) faulty.elements[static_cast<size_t>(c.bad_hash)] = "<normal hash=\"zz\"/>";
    if (c.bad_timestamp >= 0) {
      faulty.elements[static_cast<size_t>(c.bad_timestamp)] =
          Element("normal", "timestamp=\"41d9zz\"");
    }
    // The lower of the two bad indexes. It relies on bad_hash being set, as it is in each case
    // above; only bad_timestamp may be -1.
    const int first_bad =
        c.bad_timestamp >= 0 && c.bad_timestamp < c.bad_hash ? c.bad_timestamp : c.bad_hash;
    ScriptedDialogs dialogs;
    Parsed parsed;
    const ManifestResult read = ParseManifest(faulty.Text(), parsed.entries, parsed.self);
    EXPECT_EQ(read.status, ManifestStatus::BadEntry);
    EXPECT_EQ(read.description, c.error);
    EXPECT_TRUE(dialogs.Boxes().empty());
    // A long path warns only when it is read before the first bad entry: 12,345 before 15,000
    // does, 17,000 after 100 does not.
    const bool warned = c.long_path >= 0 && c.long_path < first_bad;
    EXPECT_EQ(read.tooLongPaths.size(), warned ? 1u : 0u);
    std::vector<File> files = parsed.Files();
    if (warned) {  // the long path, shortened, sorts after every "f" path
      ASSERT_FALSE(files.empty());
      EXPECT_EQ(files.back().path, std::u16string(8191, u'q'));
      files.pop_back();
    }
    // With the long path taken off the end, what remains must be exactly the generated entries
    // below first_bad, without the one the long path replaced.
    expect_entries_before(files, first_bad, c.long_path);
  }
}

}  // namespace
