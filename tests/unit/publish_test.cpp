/*
 * Runs the publish command inside the test process on a small client in a temporary folder, then
 * reads back what it left: the list files.xml, one NAME.bz2 stream per file, the signature
 * files.xml.sig, the exit code and the messages. The fixture fills the client, PublishAll adds the
 * two folders to a test's options, and ParsedManifest reads the list back with the core parser. A
 * second publish into the same output folder takes timestamps, streams and the list number from
 * the first, so tests either build on that or empty the folder between cases. A few tests call the
 * path rule, the glob matcher and the resource reader directly.
 */
#include "publish/publish.h"

#include <sys/stat.h>

#include <algorithm>
#include <bzlib.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <openssl/evp.h>
#include <sstream>
#include <string>
#include <vector>

#include "core/accepted_list.h"
#include "core/manifest.h"
#include "core/update_signature.h"
#include "os/file.h"
#include "os/unicode.h"
#include "publish/client_path.h"
#include "publish/command_line.h"
#include "publish/glob.h"
#include "publish/launcher_stamp.h"
#include "publish/manifest_writer.h"
#include "support/pe_image.h"
#include "support/scripted_dialogs.h"
#include "support/signing_keys.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// Unpacks a whole stream in memory. The unpacked size is not known beforehand, so the buffer
// starts at 1 MiB and doubles for as long as bzip2 reports it full. Any other failure comes back
// as a text with the error code, which then shows up in the failed comparison.
std::string Decompressed(const std::string& stream) {
  std::string out(1 << 20, '\0');
  for (;;) {
    // bzip2 reads the capacity from this variable and writes the unpacked size back to it, so it
    // has to be set anew on each turn.
    auto length = static_cast<unsigned int>(out.size());
    const int result =
        BZ2_bzBuffToBuffDecompress(out.data(), &length, const_cast<char*>(stream.data()),
                                   static_cast<unsigned int>(stream.size()), 0, 0);
    if (result == BZ_OK) return out.substr(0, length);
    if (result != BZ_OUTBUFF_FULL) return "(not a bzip2 stream: " + std::to_string(result) + ")";
    out.resize(out.size() * 2);
  }
}

// EVP_Digest writes the 16 bytes of an MD5 into the array, so Digest must have room for them;
// neither the returned length nor the call's result is looked at.
Digest Md5(const std::string& bytes) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::string Read(const fs::path& path) { return os::ReadWholeFile(path.u16string()); }

// Parent folders are made first, so a test can plant a file in an output folder that no publish
// has created yet.
void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  os::WriteWholeFile(path.u16string(), bytes);
}

// The parser hands the launcher's own entry out apart from the normal ones, so a file listed only
// as self does not appear in ByPath.
struct Manifest {
  EntrySet entries;
  File self;
  // Returns copies, because callers write ParsedManifest(out_).ByPath() and keep the map after the
  // temporary Manifest is gone. The keys are paths as listed, with backslashes; of two entries
  // with the same path, one would remain.
  std::map<std::u16string, File> ByPath() const {
    std::map<std::u16string, File> files;
    for (const File& entry : entries) files[entry.path] = entry;
    return files;
  }
};

// Parses the list a publish wrote, and fails the test if the parser refuses it or shows a dialog.
// The dialogs object comes before the parse so that it is in place when a box would appear. The
// checks do not stop the test: a failed parse still returns whatever was read.
Manifest ParsedManifest(const fs::path& out) {
  ScriptedDialogs dialogs;
  Manifest manifest;
  EXPECT_TRUE(ParseManifest(Read(out / "files.xml"), manifest.entries, manifest.self));
  EXPECT_TRUE(dialogs.Boxes().empty());
  return manifest;
}

// In these tests code 0 is a finished publish, 1 a run refused for what it found in files, keys or
// folders, and 2 a wrong command line.
struct Outcome {
  int code;
  std::string out, err;
};

Outcome Publish(const std::vector<std::string>& arguments) {
  std::ostringstream out, err;
  const int code = publish::RunPublish(arguments, out, err);
  return {code, out.str(), err.str()};
}

// Writing a file under another name and renaming it into place gives a new inode, so an equal
// inode shows that a stream was not replaced. It does not show a rewrite in place; the caller
// compares the write time for that.
ino_t InodeOf(const fs::path& path) {
  // Zeroed, so that a failed stat returns 0 and not an undefined value after the failed check.
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_ino;
}

// A small client with the names that are easy to get wrong.
class PublishFixture : public ::testing::Test {
 protected:
  // Four files: a plain one, one in a subfolder, one whose name needs XML escaping and UTF-8, and
  // an empty one. Tests count streams on this basis, so a file added here changes the expected
  // "written" and "unchanged" numbers.
  void SetUp() override {
    files_ = {{"a.txt", "first\n"},
              {"sub/b.dll", std::string(300'000, 'b') + "tail"},
              {"A & B/\xC3\xBC \xC3\xA9 'x'.dat", "special names"},
              {"empty.bin", ""}};
    for (const auto& [name, content] : files_) Write(client_ / name, content);
    // Folders without files must leave no entry in the list; the comparison of entry counts relies
    // on these two.
    fs::create_directories(client_ / "empty folder" / "deeper");
    Write(launcher_, launcher_bytes_);
  }

  // The options go before the two folders. An option that lacks its value therefore takes the
  // client folder's path in its place.
  Outcome PublishAll(std::vector<std::string> extra = {}) {
    extra.push_back(client_.string());
    extra.push_back(out_.string());
    return Publish(extra);
  }

  // Members are initialised in the order they are declared, and each path is built from the one
  // before: temp_ has to stay first and root_ second.
  TempFolder temp_;
  fs::path root_ = fs::path(temp_.Path());
  fs::path client_ = root_ / "client";
  fs::path out_ = root_ / "out";
  // Outside the client folder, so the launcher is no normal entry unless a test puts a copy into
  // the client.
  fs::path launcher_ = root_ / "bin" / "launcher.exe";
  // Carries settings because --self refuses a launcher without them.
  const std::string launcher_bytes_ = pe_image::StampedLauncher(u"http://127.0.0.1:8080/");
  std::map<std::string, std::string> files_;  // "/"-separated name -> content
};

// Turns a name from files_ into the form the list uses: UTF-16 with backslashes. "sub/b.dll"
// becomes "sub\b.dll".
std::u16string ClientPath(const std::string& slashed) {
  std::u16string path = fs::path(slashed).u16string();
  for (char16_t& c : path) {
    if (c == u'/') c = u'\\';
  }
  return path;
}

TEST_F(PublishFixture, EveryStreamDecodesToItsFileWithTheListedDigestAndSize) {
  // The patterns also exercise matching: "**" reaches into the subfolder and so flags sub/b.dll,
  // and "a.TXT" flags a.txt because ASCII case is ignored.
  const Outcome run =
      PublishAll({"--self", launcher_.string(), "--critical", "**.dll", "--once", "a.TXT"});
  ASSERT_EQ(run.code, 0) << run.err;
  const Manifest manifest = ParsedManifest(out_);
  const auto entries = manifest.ByPath();
  ASSERT_EQ(entries.size(), files_.size());  // the empty folders are not listed
  for (const auto& [name, content] : files_) {
    SCOPED_TRACE(name);
    const auto found = entries.find(ClientPath(name));
    ASSERT_NE(found, entries.end());
    const std::string stream = Read(out_ / (name + ".bz2"));
    EXPECT_EQ(Decompressed(stream), content);
    // The hash is that of the unpacked file, while the size on the next line is that of the
    // compressed stream. Mixing the two up would go unnoticed by a parser, as both are valid
    // values.
    EXPECT_EQ(found->second.hash, Md5(content));
    EXPECT_EQ(found->second.size, static_cast<int64_t>(stream.size()));
    EXPECT_GT(found->second.timestamp.AsDouble(), 1e9);  // seconds since 1970, as a double
    EXPECT_EQ(found->second.critical, name == "sub/b.dll");
    EXPECT_EQ(found->second.once, name == "a.txt");
  }
  // The self entry is listed by its bare file name, wherever the file itself lies.
  EXPECT_EQ(manifest.self.path, u"launcher.exe");
  EXPECT_EQ(manifest.self.hash, Md5(launcher_bytes_));
  EXPECT_EQ(Decompressed(Read(out_ / "launcher.exe.bz2")), launcher_bytes_);
  EXPECT_EQ(manifest.self.size, static_cast<int64_t>(fs::file_size(out_ / "launcher.exe.bz2")));
}

// Looks at the raw text, since a parse would hide line breaks, the order of attributes and the way
// characters are escaped.
TEST_F(PublishFixture, WritesTheManifestInItsUsualForm) {
  ASSERT_EQ(PublishAll({"--self", launcher_.string(), "--once", "a.txt"}).code, 0);
  const std::string xml = Read(out_ / "files.xml");
  EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<files number=\""));
  EXPECT_NE(xml.find("\">\n<self "), std::string::npos);
  // The ampersand and the apostrophes are escaped, the separator has become a backslash, and the
  // letters beyond ASCII stand as plain UTF-8 bytes.
  EXPECT_NE(xml.find("<normal path=\"A &amp; B\\\xC3\xBC \xC3\xA9 &apos;x&apos;.dat\" size=\""),
            std::string::npos);
  const size_t a = xml.find("<normal path=\"a.txt\" size=\"");
  ASSERT_NE(a, std::string::npos);
  // Cut to the one entry's line, so that the attribute searches below cannot hit a later entry.
  const std::string line = xml.substr(a, xml.find('\n', a) - a);
  EXPECT_LT(line.find(" hash=\""), line.find(" timestamp=\""));
  EXPECT_TRUE(line.ends_with(" once=\"once\"/>")) << line;
  EXPECT_EQ(publish::XmlEscaped("<&>\"'"), "&lt;&amp;&gt;&quot;&apos;");
}

// What changed is told by content: a.txt gets new bytes and new.txt is added, which makes 2
// streams written. The other three files are left as they were and count as unchanged.
TEST_F(PublishFixture, UnchangedFilesKeepTimestampAndStreamChangedOnesGetANewerTimestamp) {
  ASSERT_EQ(PublishAll().code, 0);
  const auto before = ParsedManifest(out_).ByPath();
  // Inode and write time are taken before the second run; together they show a stream that was
  // replaced as well as one rewritten in place.
  const ino_t b_inode = InodeOf(out_ / "sub/b.dll.bz2");
  const auto b_time = fs::last_write_time(out_ / "sub/b.dll.bz2");
  Write(client_ / "a.txt", "second\n");
  Write(client_ / "new.txt", "added");

  const Outcome run = PublishAll();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("2 streams written, 3 unchanged"), std::string::npos) << run.out;
  const auto after = ParsedManifest(out_).ByPath();
  EXPECT_EQ(after.at(u"sub\\b.dll").timestamp, before.at(u"sub\\b.dll").timestamp);
  EXPECT_EQ(InodeOf(out_ / "sub/b.dll.bz2"), b_inode);
  EXPECT_EQ(fs::last_write_time(out_ / "sub/b.dll.bz2"), b_time);
  for (const char16_t* changed : {u"a.txt", u"new.txt"}) {
    // The comparison is with all earlier entries, not just the file's own: a new timestamp must
    // lie above the highest one in the previous list.
    for (const auto& [path, old] : before) {
      EXPECT_GT(after.at(changed).timestamp, old.timestamp) << os::Utf16ToUtf8(path);
    }
  }
  EXPECT_EQ(Decompressed(Read(out_ / "a.txt.bz2")), "second\n");
}

// The clock may be behind the previous run (another machine, a clock set back): a changed
// file must still be newer than every timestamp handed out before.
TEST_F(PublishFixture, ChangedFileIsNewerThanAPreviousTimestampAheadOfTheClock) {
  ASSERT_EQ(PublishAll().code, 0);
  std::string xml = Read(out_ / "files.xml");
  // Finds the entry of empty.bin first and then the timestamp after it. The 11 skips the text
  // timestamp=" so that the 16 hexadecimal digits can be replaced in place.
  const size_t stamp = xml.find("timestamp=\"", xml.find("path=\"empty.bin\"")) + 11;
  xml.replace(stamp, 16, "421bf08eb0000000" /* the year 2920 */);
  Write(out_ / "files.xml", xml);
  Write(client_ / "a.txt", "changed\n");

  ASSERT_EQ(PublishAll().code, 0);
  const auto after = ParsedManifest(out_).ByPath();
  // The planted value survives because empty.bin did not change, which also proves that the second
  // run read the altered list. The clock alone could not bring a.txt above it.
  EXPECT_EQ(after.at(u"empty.bin").timestamp, Timestamp(0x421bf08eb0000000));
  EXPECT_GT(after.at(u"a.txt").timestamp, Timestamp(0x421bf08eb0000000));
}

// Every publish raises the list's number, also when nothing changed and when the clock is behind
// the previous publish: a launcher refuses a list numbered below the one it accepted last.
TEST_F(PublishFixture, EveryPublishRaisesTheListNumber) {
  // An unreadable number comes back as 0, which the comparisons below reject, since each expects a
  // larger number.
  const auto number_of = [this] {
    std::string text;
    EntrySet entries;
    File self;
    EXPECT_TRUE(ParseManifest(Read(out_ / "files.xml"), entries, self, &text));
    return ParseListNumber(text).value_or(0);
  };
  // Read before the publish, so it is a lower bound for a number taken from the clock. The upper
  // bound of 60 leaves a slow run some room.
  const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
  ASSERT_EQ(PublishAll().code, 0);
  const uint64_t first = number_of();
  EXPECT_GE(first, now);
  EXPECT_LE(first, now + 60);
  ASSERT_EQ(PublishAll().code, 0);  // nothing changed
  EXPECT_GT(number_of(), first);

  const auto with_number = [this](const std::string& number) {
    std::string xml = Read(out_ / "files.xml");
    // The first number=" in the text belongs to the files element that opens the list; the 8 skips
    // to the value, which is replaced up to its closing quote whatever its length.
    const size_t at = xml.find("number=\"") + 8;
    xml.replace(at, xml.find('"', at) - at, number);
    Write(out_ / "files.xml", xml);
  };
  with_number("99999999999");  // ahead of the clock
  ASSERT_EQ(PublishAll().code, 0);
  // The previous number is far above the clock's seconds, so the next one is that number plus one.
  EXPECT_EQ(number_of(), 100000000000u);

  // The first is the largest 64-bit value and has no successor; the second is not a number. Both
  // must stop the run, as falling back to the clock could give a number below one already handed
  // out.
  for (const std::string number : {"18446744073709551615", "12a"}) {
    with_number(number);
    const Outcome run = PublishAll();
    EXPECT_EQ(run.code, 1) << number;
    EXPECT_NE(run.err.find("cannot be raised"), std::string::npos) << run.err;
  }
}

// Checks the bytes of both files as they lie on disk, so a list written again after signing fails
// here. A public key that does not load gives false as well.
bool SignatureMatches(const fs::path& out, const TestKeyPair& keys) {
  const std::optional<PublicKey> key = PublicKey::FromPem(keys.PublicPem());
  return key && CheckListSignature(*key, Read(out / "files.xml"), Read(out / "files.xml.sig")) ==
                    ListTrust::Trusted;
}

uint64_t ListNumberIn(const fs::path& out) {
  std::string text;
  EntrySet entries;
  File self;
  EXPECT_TRUE(ParseManifest(Read(out / "files.xml"), entries, self, &text));
  return ParseListNumber(text).value_or(0);
}

// Returns the rest of each matching line without the start. The caller can thus count the notes or
// warnings and compare their text, whatever other lines stand between them.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& start) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(start)) found.push_back(line.substr(start.size()));
  }
  return found;
}

// The next list number comes only from a previous list that publish can trust: when signing, one
// whose files.xml.sig the signing key verifies over its exact bytes. Anyone who can write the
// output folder could plant a list numbered near the largest, after which a launcher would refuse
// every list; a number within 2^32 of the largest is refused unless the operator says so.
TEST_F(PublishFixture, TheListNumberGoesOnOnlyFromAPreviousListThatIsTrusted) {
  const TestKeyPair mine, other;
  const fs::path key_file = root_ / "keys" / "private.pem";
  Write(key_file, mine.PrivatePem());
  // Malformed is a right signature with its first byte missing. MineOverOtherBytes is whole and
  // made with the right key, but over a list numbered 1 and not over the planted one.
  enum class Sig { None, Mine, Other, Malformed, MineOverOtherBytes };
  // The limit is exact: a previous number of kTop - kMargin is still followed, by kTop - kMargin +
  // 1, while a previous number one higher is refused unless allowed.
  constexpr uint64_t kTop = UINT64_MAX, kMargin = uint64_t{1} << 32;
  const struct {
    const char* what;
    bool sign;
    std::optional<uint64_t> previous;  // the planted list's number; none: no previous list
    Sig signature;
    bool allow_near_top;
    int code;
    std::optional<uint64_t> number;  // none: the clock's
    std::string note;                // a part of the note that says where the number came from
    bool warned;                     // the previous number was ignored, with a warning
  } cases[] = {
      {"first publish",
       true,
       {},
       Sig::None,
       false,
       0,
       {},
       "new numbering (no previous list)",
       false},
      {"signed by the key", true, 99999999999, Sig::Mine, false, 0, 100000000000,
       "follows number 99999999999 of the previous list " + (out_ / "files.xml").string() +
           ", whose signature the signing key verified",
       false},
      {"signed by another key",
       true,
       99999999999,
       Sig::Other,
       false,
       0,
       {},
       "new numbering (the previous list's number is ignored)",
       true},
      {"no signature", true, 99999999999, Sig::None, false, 0, {}, "new numbering", true},
      {"malformed signature",
       true,
       99999999999,
       Sig::Malformed,
       false,
       0,
       {},
       "new numbering",
       true},
      {"list changed after signing",
       true,
       99999999999,
       Sig::MineOverOtherBytes,
       false,
       0,
       {},
       "new numbering",
       true},
      {"planted near the top", true, kTop - 1, Sig::Other, false, 0, {}, "new numbering", true},
      {"near the top, signed", true, kTop - 1, Sig::Mine, false, 1, {}, "", false},
      {"near the top, allowed", true, kTop - 1, Sig::Mine, true, 0, kTop, "follows number", false},
      {"first number within the margin",
       true,
       kTop - kMargin + 1,
       Sig::Mine,
       false,
       1,
       {},
       "",
       false},
      {"last number below the margin", true, kTop - kMargin, Sig::Mine, false, 0,
       kTop - kMargin + 1, "follows number", false},
      {"unsigned, near the top", false, kTop - 1, Sig::None, false, 1, {}, "", false},
      {"unsigned, near the top, allowed", false, kTop - 1, Sig::None, true, 0, kTop,
       "follows number " + std::to_string(kTop - 1) + " of the previous list " +
           (out_ / "files.xml").string() + "\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A list or signature left from the case before would count as the previous one, so each case
    // starts without an output folder.
    fs::remove_all(out_);
    std::string planted;
    if (c.previous) {
      // A list with neither a self entry nor files: the case depends on its number and its
      // signature alone.
      planted = publish::ManifestText(*c.previous, std::nullopt, {});
      Write(out_ / "files.xml", planted);
      const std::string signature = c.signature == Sig::Mine        ? mine.Sign(planted)
                                    : c.signature == Sig::Other     ? other.Sign(planted)
                                    : c.signature == Sig::Malformed ? mine.Sign(planted).substr(1)
                                    : c.signature == Sig::MineOverOtherBytes
                                        ? mine.Sign(publish::ManifestText(1, std::nullopt, {}))
                                        : std::string();
      // Sig::None writes no file at all, which is a different case from an empty signature file.
      if (c.signature != Sig::None) Write(out_ / "files.xml.sig", signature);
    }
    std::vector<std::string> options;
    if (c.sign) options = {"--sign-key", key_file.string()};
    if (c.allow_near_top) options.push_back("--allow-number-near-top");
    const auto now = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count());
    const Outcome run = PublishAll(options);
    ASSERT_EQ(run.code, c.code) << run.err;
    // A refused run prints a single line that names the limit and the option to lift it. The
    // planted list must be untouched and no stream written, so the number has to be settled before
    // the streams are. There is no new number to read, hence the early continue.
    if (c.code != 0) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_NE(run.err.find("within 2^32 of the largest"), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("--allow-number-near-top"), std::string::npos) << run.err;
      EXPECT_EQ(Read(out_ / "files.xml"), planted);
      EXPECT_FALSE(fs::exists(out_ / "a.txt.bz2"));
      continue;
    }
    const uint64_t number = ListNumberIn(out_);
    if (c.number) {
      EXPECT_EQ(number, *c.number);
    } else {
      EXPECT_GE(number, now);
      EXPECT_LE(number, now + 60);
    }
    const std::vector<std::string> notes =
        LinesStartingWith(run.err, "publish: note: list number ");
    ASSERT_EQ(notes.size(), 1u) << run.err;
    EXPECT_TRUE(notes[0].starts_with(std::to_string(number) + " ")) << notes[0];
    // The line break that splitting took away is added again, because the last case's note ends in
    // one. That shows that an unsigned run says nothing after the path, and so claims no verified
    // signature.
    EXPECT_NE((notes[0] + "\n").find(c.note), std::string::npos) << notes[0];
    const std::vector<std::string> warnings = LinesStartingWith(run.err, "publish: warning: ");
    if (c.warned) {
      ASSERT_EQ(warnings.size(), 1u) << run.err;
      EXPECT_EQ(warnings[0], "the previous " + (out_ / "files.xml").string() +
                                 " has no files.xml.sig that the signing key verifies; its list "
                                 "number " +
                                 std::to_string(*c.previous) + " is ignored");
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{}) << run.err;
    }
    // Holds both ways: a signing run leaves a signature that fits the new list, replacing a
    // planted one that did not, and an unsigned run leaves none.
    EXPECT_EQ(fs::exists(out_ / "files.xml.sig") && SignatureMatches(out_, mine), c.sign);
  }
}

// Neither file's content changed, only its stream is missing or has another size than listed. The
// stream is made again, but the timestamp stays, since a new one would mark the file as changed.
TEST_F(PublishFixture, AMissingOrWrongSizedStreamIsWrittenAgainWithTheSameTimestamp) {
  ASSERT_EQ(PublishAll().code, 0);
  const auto before = ParsedManifest(out_).ByPath();
  fs::remove(out_ / "sub/b.dll.bz2");
  // Three bytes, so the size on disk no longer agrees with the one in the list.
  Write(out_ / "a.txt.bz2", "cut");

  const Outcome run = PublishAll();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("2 streams written, 2 unchanged"), std::string::npos) << run.out;
  const auto after = ParsedManifest(out_).ByPath();
  EXPECT_EQ(Decompressed(Read(out_ / "sub/b.dll.bz2")), files_["sub/b.dll"]);
  EXPECT_EQ(Decompressed(Read(out_ / "a.txt.bz2")), files_["a.txt"]);
  EXPECT_EQ(after.at(u"a.txt").timestamp, before.at(u"a.txt").timestamp);
  EXPECT_EQ(after.at(u"sub\\b.dll").timestamp, before.at(u"sub\\b.dll").timestamp);
}

TEST_F(PublishFixture, TheSelfFileInsideTheClientIsListedOnlyAsSelf) {
  Write(client_ / "Launcher.exe", launcher_bytes_);
  const Outcome run = PublishAll({"--self", (client_ / "Launcher.exe").string()});
  ASSERT_EQ(run.code, 0) << run.err;
  const Manifest manifest = ParsedManifest(out_);
  EXPECT_EQ(manifest.self.path, u"Launcher.exe");
  EXPECT_EQ(manifest.ByPath().count(u"Launcher.exe"), 0u);
}

// A pattern that flags nothing is most likely mistyped: the publish goes on, and the operator
// reads which pattern of which option it was.
TEST_F(PublishFixture, WarnsOfEachPatternThatMatchesNoClientFile) {
  // Lies in the client for all cases: a normal file in the first three and the self entry in the
  // last. Either way there are four fixture files and this one, hence "5 streams written"
  // throughout.
  Write(client_ / "Launcher.exe", launcher_bytes_);
  const struct {
    std::vector<std::string> options;
    // In the order expected: those for --critical first, even where --once came first on the
    // command line. "sub\b.dl" shows that a pattern must match to the end of the path, and "*.dll"
    // that a single star does not reach into sub.
    std::vector<std::string> warnings;
  } cases[] = {
      {{"--critical", "sub\\b.dl", "--once", "a.txt"},
       {"publish: warning: --critical \"sub\\b.dl\" matches no file\n"}},
      {{"--once", "*.dll", "--once", "**\\*.DLL", "--critical", "nothing*"},
       {"publish: warning: --critical \"nothing*\" matches no file\n",
        "publish: warning: --once \"*.dll\" matches no file\n"}},
      {{"--critical", "**.dll", "--once", "A.TXT", "--once", "sub/B.dll"}, {}},
      // Listed only as the self entry, which takes no flags.
      {{"--self", (client_ / "Launcher.exe").string(), "--critical", "launcher.exe"},
       {"publish: warning: --critical \"launcher.exe\" matches no file\n"}},
  };
  for (const auto& [options, warnings] : cases) {
    const std::string shown = ::testing::PrintToString(options);
    // With the earlier streams left in place, the count of written ones would not be 5 again.
    fs::remove_all(out_);
    const Outcome run = PublishAll(options);
    EXPECT_EQ(run.code, 0) << shown << run.err;
    EXPECT_TRUE(fs::exists(out_ / "files.xml")) << shown;
    std::string warned;  // the warning lines; a self entry inside the client adds a note
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("publish: warning: ")) warned += line + "\n";
    }
    std::string expected;
    for (const std::string& warning : warnings) expected += warning;
    EXPECT_EQ(warned, expected) << shown << run.err;
    EXPECT_TRUE(run.out.starts_with("publish: ")) << run.out;
    EXPECT_NE(run.out.find(" files listed in " + (out_ / "files.xml").string() +
                           "; 5 streams written, 0 unchanged; list number "),
              std::string::npos)
        << run.out;
    // Warnings belong on the error stream; standard output keeps to its one summary line.
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  }
  EXPECT_NE(ParsedManifest(out_).self.path, u"") << "the last case still lists the self entry";
}

TEST_F(PublishFixture, RefusesClientNamesTheLauncherCannotTake) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"drive:stream.txt", "\":\""},
      {"bad\xFF.txt", "not valid UTF-8"},
      {"back\\slash.txt", "\"\\\""},
      {"star*.txt", "\"*\""},
      {"tab\t.txt", "control character"},
      {"NUL", "device name"},
      {"con.txt", "device name"},
      {"Com1.log", "device name"},
      {"lpt9 .tar.gz", "device name"},
      {"trailing.", "ends in a dot"},
      {"trailing ", "ends in a space"},
      {"A.TXT", "same file"},  // the launcher does not tell it from a.txt
      {"~download.list", "keeps for its own files"},
      {"~Download.x.tmp", "keeps for its own files"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    // A stream opened on the path directly, because Write goes through UTF-16, and the byte FF has
    // no form there. "A.TXT" clashes with a.txt in the top folder alone, which is why the name is
    // also created there.
    std::ofstream(client_ / "sub" / name) << "x";  // the name's bytes as they are
    std::ofstream(client_ / name) << "x";
    const Outcome run = PublishAll();
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("refused client path"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(out_ / "files.xml"));
    // Both copies have to go, or the next case could be refused for this name and not for its own.
    fs::remove(client_ / "sub" / name);
    fs::remove(client_ / name);
  }
}

// A file's stream is NAME.bz2: a name of 251 bytes is published (its stream and the file it is
// written under first fit 255), one of 252 is refused with its reason.
TEST_F(PublishFixture, AFileNameIsPublishedOnlyWhenItsStreamsNameFits) {
  // 251 bytes and the 4 of ".bz2" make 255, the longest name that is accepted.
  const std::string longest(251, 'n');
  Write(client_ / longest, "long name");
  const Outcome run = PublishAll();
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(Read(out_ / (longest + ".bz2")).substr(0, 3), "BZh");

  // The first long file is still in the client, so one refused name stops the whole run. 252 and 4
  // make the 256 bytes the message names.
  Write(client_ / (longest + "x"), "longer name");
  const Outcome refused = PublishAll();
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("refused client path"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("would have 256 bytes"), std::string::npos) << refused.err;
}

TEST_F(PublishFixture, WrongCommandLinesAndFoldersAreRefused) {
  // Code 2 is for what the command line itself shows to be wrong, such as a missing folder, an
  // output folder inside the client, or a signing key given together with --unsigned. Code 1 is
  // for a well-formed command whose client folder or self file does not exist.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{}, 2},
      {{client_.string()}, 2},
      {{"--bogus", client_.string(), out_.string()}, 2},
      {{client_.string(), out_.string(), "--self"}, 2},
      {{"--threads", "0", client_.string(), out_.string()}, 2},
      {{client_.string(), (client_ / "out").string()}, 2},
      {{(root_ / "absent").string(), out_.string()}, 1},
      {{"--self", (root_ / "absent.exe").string(), client_.string(), out_.string()}, 1},
      {{"--sign-key", "key.pem", "--unsigned", client_.string(), out_.string()}, 2},
  };
  for (const auto& [arguments, code] : cases) {
    const Outcome run = Publish(arguments);
    EXPECT_EQ(run.code, code) << run.err;
    EXPECT_TRUE(run.err.starts_with("publish: ")) << run.err;
  }
  Write(root_ / "bin" / "100%.exe", "x");
  EXPECT_EQ(PublishAll({"--self", (root_ / "bin" / "100%.exe").string()}).code, 1);
}

TEST(PublishCommandLine, HelpIsTheUsageOnStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    // Without folders the run would normally end with code 2, so the help option has to be dealt
    // with before the folders are asked for.
    const Outcome run = Publish({option});
    EXPECT_EQ(run.code, 0) << option;
    EXPECT_TRUE(run.out.starts_with("usage: publish ")) << run.out;
    EXPECT_NE(run.out.find("--unsigned"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--allow-unstamped-self"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "") << option;
  }
}

// The hash does not parse. The run stops because the earlier timestamps and list number are taken
// from this file: starting afresh would silently drop them.
TEST_F(PublishFixture, AnUnreadablePreviousManifestStopsTheRun) {
  Write(out_ / "files.xml", "<files><normal path=\"a.txt\" hash=\"nothex\"/></files>");
  ScriptedDialogs dialogs;
  const Outcome run = PublishAll();
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("move it away"), std::string::npos) << run.err;
}

TEST_F(PublishFixture, ASignedPublishWritesTheSignatureOfTheListItWrote) {
  const TestKeyPair keys;
  Write(root_ / "keys" / "private.pem", keys.PrivatePem());
  const std::string key_option = (root_ / "keys" / "private.pem").string();
  ASSERT_EQ(PublishAll({"--sign-key", key_option}).code, 0);
  EXPECT_EQ(Read(out_ / "files.xml.sig").size(), kSignatureSize);
  EXPECT_TRUE(SignatureMatches(out_, keys));

  // A changed client: a new list, and the signature follows it.
  const std::string first_list = Read(out_ / "files.xml");
  Write(client_ / "a.txt", "changed\n");
  const Outcome second = PublishAll({"--sign-key", key_option});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(Read(out_ / "files.xml"), first_list);
  EXPECT_TRUE(SignatureMatches(out_, keys));
  // A PEM private key has "PRIVATE" in its header line, so this catches key text in the output.
  // The key file's own path is in lower case and does not set it off.
  EXPECT_EQ(second.out.find("PRIVATE"), std::string::npos);
  EXPECT_EQ(second.err.find("PRIVATE"), std::string::npos);

  // Publishing unsigned on purpose removes the signature that could no longer match.
  Write(client_ / "a.txt", "changed again\n");
  ASSERT_EQ(PublishAll({"--unsigned"}).code, 0);
  EXPECT_FALSE(fs::exists(out_ / "files.xml.sig"));
  // Covers the signed runs and the unsigned one, as they all wrote to this folder.
  for (const auto& item : fs::recursive_directory_iterator(out_)) {
    EXPECT_FALSE(item.path().filename().string().starts_with(".publish-")) << item.path();
  }
}

// Every launcher stamped with the public key refuses a list without its signature: an unsigned
// publish over a signed folder is done only on purpose.
TEST_F(PublishFixture, AnUnsignedPublishOverASignedListIsRefusedUnlessAskedFor) {
  const TestKeyPair keys;
  const fs::path key_file = root_ / "keys" / "private.pem";
  Write(key_file, keys.PrivatePem());
  const struct {
    std::vector<std::string> options;
    int code;
    bool signature_left;  // files.xml.sig is there after the run, matching files.xml
  } cases[] = {
      {{}, 1, true},
      {{"--unsigned"}, 0, false},
      {{"--sign-key", key_file.string()}, 0, true},
  };
  // Each case begins with a signed publish into an empty folder, so that there is a signed list
  // for the second run to meet.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.empty() ? "neither" : c.options[0]);
    fs::remove_all(out_);
    ASSERT_EQ(PublishAll({"--sign-key", key_file.string()}).code, 0);
    const std::string list = Read(out_ / "files.xml");
    Write(client_ / "a.txt", "changed " + std::to_string(c.code) + "\n");
    // A run that got as far as the streams would write this one again. That it is still absent
    // after the refusal shows that the check comes first.
    fs::remove(out_ / "a.txt.bz2");
    const Outcome run = PublishAll(c.options);
    ASSERT_EQ(run.code, c.code) << run.err;
    EXPECT_EQ(fs::exists(out_ / "files.xml.sig"), c.signature_left);
    if (c.signature_left) {
      EXPECT_TRUE(SignatureMatches(out_, keys));
    }
    if (c.code == 0) continue;
    EXPECT_EQ(run.err, "publish: refused: " + (out_ / "files.xml.sig").string() +
                           " signs the list there, and every launcher stamped with its public key "
                           "would refuse an unsigned one; give --sign-key, or --unsigned to "
                           "publish unsigned and remove the signature\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Read(out_ / "files.xml"), list);
    EXPECT_FALSE(fs::exists(out_ / "a.txt.bz2"));
  }
}

// A self entry that is no stamped launcher would leave every player who updates to it with a
// launcher that knows no server.
TEST_F(PublishFixture, TheSelfFileMustBeAStampedLauncherUnlessAllowed) {
  // Whole settings with a server address, encoded and then shortened by one byte before they are
  // scrambled. The resource is found under its usual id, but its content ends too early.
  std::vector<uint8_t> cut = *EncodeSettingsTexts({u"", u"http://x/", u"", u"", u"", u""});
  cut.resize(cut.size() - 1);
  ScrambleSettings(cut);
  const struct {
    const char* what;
    std::string bytes;
    bool allow;
    // Just the beginning of the reason: the check below matches it from the start of the message,
    // and the hint about the option is checked at the end.
    std::string refusal;  // empty: listed
  } cases[] = {
      {"stamped", pe_image::StampedLauncher(u"http://127.0.0.1/"), false, ""},
      {"never stamped", pe_image::Image(std::nullopt), false,
       "it carries no settings (it was never stamped with forgebox), so the launchers that "
       "update to it would know no server"},
      {"other resource only", pe_image::Image(std::pair{uint16_t{64833}, std::vector<uint8_t>(4)}),
       false, "it carries no settings"},
      {"settings cut short", pe_image::Image(std::pair{kSettingsResourceId, cut}), false,
       "its settings resource is cut short"},
      {"no executable", "launcher executable", false, "it is not a Windows executable"},
      {"never stamped, allowed", pe_image::Image(std::nullopt), true, ""},
      {"no executable, allowed", "launcher executable", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out_);
    Write(launcher_, c.bytes);
    std::vector<std::string> options = {"--self", launcher_.string()};
    if (c.allow) options.push_back("--allow-unstamped-self");
    const Outcome run = PublishAll(options);
    if (c.refusal.empty()) {
      ASSERT_EQ(run.code, 0) << run.err;
      // An allowed file is published byte for byte, even when it is no executable at all.
      EXPECT_EQ(Decompressed(Read(out_ / "launcher.exe.bz2")), c.bytes);
      continue;
    }
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(
        run.err.starts_with("publish: refused self file " + launcher_.string() + ": " + c.refusal))
        << run.err;
    EXPECT_TRUE(run.err.ends_with(" (give --allow-unstamped-self to list it all the same)\n"))
        << run.err;
    // Not even the folder exists, so the self file is examined before any output is prepared.
    EXPECT_FALSE(fs::exists(out_));
  }
}

TEST(LauncherStampReader, FindsTheResourceAndNothingInAnyCutOfTheImage) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  const std::string image = pe_image::Image(std::pair{uint16_t{7}, bytes});
  EXPECT_EQ(publish::FindRcData(image, 7), bytes);
  // The image is sound but holds no resource with this id, which gives the same empty answer as a
  // damaged image.
  EXPECT_EQ(publish::FindRcData(image, 8), std::nullopt);
  // Goes through all lengths from 0 up to one byte short of the image. A single missing byte at
  // the end is enough for no result, and no cut may lead the reader past the end of its view.
  for (size_t length = 0; length < image.size(); ++length) {
    EXPECT_EQ(publish::FindRcData(std::string_view(image).substr(0, length), 7), std::nullopt)
        << length;
  }
}

TEST_F(PublishFixture, AKeyThatCannotSignStopsTheRunBeforeAnythingIsWritten) {
  const TestKeyPair ed25519, rsa("RSA");
  const struct {
    const char* what;
    std::optional<std::string> content;  // empty: no such file
  } keys[] = {
      {"missing file", std::nullopt},
      {"the public half", ed25519.PublicPem()},
      {"an RSA key", rsa.PrivatePem()},
      {"not PEM", "just some text"},
  };
  for (const auto& key : keys) {
    SCOPED_TRACE(key.what);
    const fs::path file = root_ / "keys" / "key.pem";
    // Removed first, so that the case without content really finds no file; removing an absent
    // file is no error.
    fs::remove(file);
    if (key.content) Write(file, *key.content);
    const Outcome run = PublishAll({"--sign-key", file.string()});
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("the signing key"), std::string::npos) << run.err;
    if (key.content) {
      // The message must not quote the key file. 40 characters reach past a PEM header line into
      // the key itself; for the shorter "just some text" the whole content is taken.
      EXPECT_EQ(run.err.find(key.content->substr(0, 40)), std::string::npos);
    }
    // The key is loaded and tried before the output folder is made, so a bad key leaves nothing
    // half published.
    EXPECT_FALSE(fs::exists(out_));
  }
  // The client folder's path now stands where the key file belongs, which leaves one folder and
  // makes it a wrong command line.
  EXPECT_EQ(PublishAll({"--sign-key"}).code, 2);
}

TEST(PublishPathRule, RefusesWhatTheLauncherRefuses) {
  // 4094 bytes in names of 255 bytes and less: the longest path the launcher takes.
  std::string longest;
  while (longest.size() + 256 < 4094) longest += std::string(255, 'x') + "\\";
  // The loop stops at 15 names of 255 bytes with their backslashes, 3840 bytes; a last name of 254
  // fills the path to 4094.
  longest += std::string(4094 - longest.size(), 'x');
  // Shows that the limit counts bytes: with one more "x" this path has 4094 UTF-16 units but 4095
  // bytes, and it is refused.
  const std::string multibyte = longest.substr(0, 4092) + "\xC3\xBC";  // 4094 bytes
  std::string umlauts;  // 128 letters of two bytes: 128 UTF-16 units, 256 bytes in UTF-8
  // A single name is measured in bytes too. All 128 letters make 256 and are refused; taking one
  // away and adding "n" makes 255, which is accepted.
  for (int i = 0; i < 128; ++i) umlauts += "\xC3\xBC";
  // The rule works name by name, for folders as well as the file. Dots are refused as a whole name
  // or at its end, so "..x\y..z" passes and "..x\y.." does not. A "/" is not taken as a separator
  // here, and "~download" is kept for the launcher only when a dot follows.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"a.txt", true},
      {"a\\.\\b", false},
      {".\\b", false},
      {"a\\.", false},
      {"a\\\\b", false},
      {"a\\", false},
      {"a/\\b", false},
      {std::string(255, 'n'), true},
      {"a\\" + std::string(256, 'n'), false},
      {umlauts.substr(2) + "n", true},
      {umlauts, false},
      {"sub\\b.dll", true},
      {"..x\\y..z", true},
      {longest, true},
      {multibyte, true},
      {longest + "x", false},
      {multibyte + "x", false},
      {"", false},
      {"\\x.bz2", false},
      {"/x", false},
      {"C:\\x", false},
      {"C:x", false},
      {"a\\..\\b", false},
      {"..", false},
      {"a/../b", false},
      {"x\xC3", false},
      {"..x\\y..", false},
      {"aux\\x", false},
      {"a\\NUL.txt", false},
      {"a \\b", false},
      {"~download.accepted", false},
      {"a\\~DOWNLOAD.tmp\\b", false},
      {"~download", true},
  };
  for (const auto& [path, accepted] : cases) {
    // PathRefusal returns the reason, so an empty text means the path is accepted. The message
    // shows 40 bytes, as some of these paths are thousands long.
    EXPECT_EQ(publish::PathRefusal(path).empty(), accepted) << path.substr(0, 40);
  }
}

TEST(PublishGlob, MatchesWholePathsIgnoringAsciiCase) {
  // "*" and "?" stop at a backslash and "**" does not. "**\*.dll" still needs a backslash in the
  // path, so it misses b.dll in the top folder. A "/" in a pattern stands for a backslash. Case is
  // ignored for ASCII letters alone, so the small u umlaut does not match the capital one.
  const std::vector<std::tuple<const char16_t*, const char16_t*, bool>> cases = {
      {u"*.dll", u"b.DLL", true},
      {u"*.dll", u"sub\\b.dll", false},
      {u"**.dll", u"sub\\deep\\b.dll", true},
      {u"**\\*.dll", u"b.dll", false},
      {u"sub/*", u"sub\\b.dll", true},
      {u"sub\\*", u"sub\\deep\\b.dll", false},
      {u"sub\\**", u"sub\\deep\\b.dll", true},
      {u"?.txt", u"a.txt", true},
      {u"?.txt", u"ab.txt", false},
      {u"a?b", u"a\\b", false},
      {u"config.ini", u"Config.INI", true},
      {u"config.ini", u"old\\config.ini", false},
      {u"\u00fc*", u"\u00dc.txt", false},
      {u"", u"", true},
  };
  for (const auto& [pattern, path, matches] : cases) {
    EXPECT_EQ(publish::GlobMatches(pattern, path), matches)
        << os::Utf16ToUtf8(pattern) << " on " << os::Utf16ToUtf8(path);
  }
}

}  // namespace
