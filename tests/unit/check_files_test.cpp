// Local file verification: real checker threads over real files in a temporary game folder,
// driven by an update worker while the test's thread is the window thread.
#include "core/check_files.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <optional>
#include <string>
#include <vector>

#include "core/checker_thread.h"
#include "core/failure_boxes.h"
#include "core/hash_file.h"
#include "os/file.h"
#include "support/current_folder.h"
#include "support/temp_folder.h"
#include "support/worker_harness.h"

namespace {

// Runs CheckFiles the way the update run does, or, given a number of checkers, only the
// checkers' part of it.
class CheckingWorker : public TDownloaderThread {
 public:
  CheckingWorker(WorkerWindow& window, std::vector<File> entries, bool quick_check,
                 Timestamp stored, std::optional<unsigned> checkers = std::nullopt)
      : TDownloaderThread(true, window.stored, window, window.Settings(u"http://127.0.0.1/")),
        list(std::move(entries)),
        window_(window),
        quick_check_(quick_check),
        stored_(stored),
        checkers_(checkers) {}

  bool terminate_first = false;
  std::vector<File> list;
  uint64_t total_bytes = 0;

 protected:
  void Execute() override {
    if (terminate_first) Terminate();
    if (checkers_) {
      total_bytes = CheckEntries(list, quick_check_, stored_, &window_, *checkers_);
      return;
    }
    CheckFiles(Context(), list, quick_check_, stored_);
    total_bytes = TotalBytes();
  }

 private:
  WorkerWindow& window_;
  bool quick_check_;
  Timestamp stored_;
  std::optional<unsigned> checkers_;
};

Digest Md5(const std::string& content) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

// Contents of different lengths, from empty to several 64 KiB blocks.
std::string Content(size_t index) {
  std::string content(index * 40'000 + index, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7 + index) % 251);
  return content;
}

std::filesystem::path OnDiskPath(const std::u16string& entry_path) {
  std::u16string native = entry_path;
  for (char16_t& c : native) {
    if (c == u'\\') c = u'/';
  }
  return std::filesystem::path(native);
}

enum class OnDisk { Missing, Right, Damaged, Folder };
enum class Age { Older, Equal, Newer };

constexpr Timestamp kStored{0x41D9000000000000};

Timestamp At(Age age) {
  switch (age) {
    case Age::Older:
      return Timestamp(kStored.Bits() - 1000);
    case Age::Equal:
      return kStored;
    case Age::Newer:
      break;
  }
  return Timestamp(kStored.Bits() + 1000);
}

struct Case {
  const char* name;
  OnDisk disk;
  bool critical, once;
  Age age;
  bool sized;  // false: a manifest entry of size 0
  bool delivered_in_quick_check, delivered_in_full_check;
};

// Critical entries come first, so the list keeps its order through the move to the front.
const Case kCases[] = {
    {"critical-damaged-older", OnDisk::Damaged, true, false, Age::Older, true, true, true},
    {"critical-right-newer", OnDisk::Right, true, false, Age::Newer, true, false, false},
    {"critical-missing", OnDisk::Missing, true, false, Age::Older, true, true, true},
    {"critical-once-missing", OnDisk::Missing, true, true, Age::Older, true, true, true},
    {"once-missing", OnDisk::Missing, false, true, Age::Older, true, true, true},
    {"once-damaged-newer", OnDisk::Damaged, false, true, Age::Newer, true, false, false},
    {"missing-older", OnDisk::Missing, false, false, Age::Older, true, true, true},
    {"size-0-damaged-newer", OnDisk::Damaged, false, false, Age::Newer, false, false, false},
    {"size-0-missing", OnDisk::Missing, false, false, Age::Newer, false, false, false},
    {"right-equal", OnDisk::Right, false, false, Age::Equal, true, false, false},
    {"right-newer", OnDisk::Right, false, false, Age::Newer, true, true, false},
    {"right-older", OnDisk::Right, false, false, Age::Older, true, false, false},
    {"damaged-older", OnDisk::Damaged, false, false, Age::Older, true, false, true},
    {"damaged-equal", OnDisk::Damaged, false, false, Age::Equal, true, false, true},
    {"damaged-newer", OnDisk::Damaged, false, false, Age::Newer, true, true, true},
    {"folder-older", OnDisk::Folder, false, false, Age::Older, true, true, true},
};

class Verification : public testing::Test {
 protected:
  Verification() : cwd_(std::filesystem::path(folder_.Path())) {}

  void Run(CheckingWorker& worker) { RunToEnd(app_, worker); }

  // Makes the local file the case describes and returns its manifest entry.
  File Prepare(size_t index, const Case& c) {
    const std::u16string path = u"data\\" + Utf16(c.name) + u".bin";
    const std::string content = Content(index);
    std::filesystem::create_directories("data");
    if (c.disk == OnDisk::Right || c.disk == OnDisk::Damaged) {
      os::WriteWholeFile(path, c.disk == OnDisk::Right ? content : content + "!");
    } else if (c.disk == OnDisk::Folder) {
      std::filesystem::create_directory(OnDiskPath(path));
    }
    File entry;
    entry.critical = c.critical;
    entry.once = c.once;
    entry.path = path;
    entry.hash = Md5(content);
    entry.size = c.sized ? int64_t{1} << index : 0;
    entry.timestamp = At(c.age);
    return entry;
  }

  std::vector<File> PrepareAll() {
    std::vector<File> list;
    for (size_t i = 0; i < std::size(kCases); ++i) list.push_back(Prepare(i, kCases[i]));
    return list;
  }

  TApplication app_;
  ScriptedDialogs dialogs_;
  WorkerWindow window_;

 private:
  TempFolder folder_;
  CurrentFolder cwd_;
};

std::vector<std::u16string> Paths(const std::vector<File>& list) {
  std::vector<std::u16string> paths;
  for (const File& entry : list) paths.push_back(entry.path);
  return paths;
}

void ExpectEndMarkerLast(const std::vector<File>& list) {
  ASSERT_FALSE(list.empty());
  const File& last = list.back();
  EXPECT_TRUE(last.IsEndMarker());
  EXPECT_FALSE(last.critical || last.once);
  EXPECT_EQ(last.hash, Digest{});
  EXPECT_EQ(last.timestamp.Bits(), 0u);
}

// Every case of the table in one list, in a quick and in a full check, by CheckFiles with a
// checker per processor, by one checker alone, and by more checkers than entries.
TEST_F(Verification, EachLocalFileIsJudgedByItsFlagsTimestampAndContent) {
  const std::vector<File> prepared = PrepareAll();
  const std::optional<unsigned> checker_counts[] = {std::nullopt, 1u, 64u};
  for (const bool quick_check : {true, false}) {
    std::vector<File> expected;
    uint64_t expected_bytes = 0;
    for (size_t i = 0; i < std::size(kCases); ++i) {
      const Case& c = kCases[i];
      if (quick_check ? c.delivered_in_quick_check : c.delivered_in_full_check) {
        expected.push_back(prepared[i]);
        expected_bytes += static_cast<uint64_t>(prepared[i].size);
      }
    }
    for (const std::optional<unsigned>& checkers : checker_counts) {
      SCOPED_TRACE(testing::Message()
                   << (quick_check ? "quick check" : "full check") << ", "
                   << (checkers ? std::to_string(*checkers) : "every processor") << " checker(s)");
      auto worker = MakeThread<CheckingWorker>(window_, prepared, quick_check, kStored, checkers);
      Run(*worker);

      ASSERT_EQ(worker->list.size(), expected.size() + 1);
      std::vector<File> delivered(worker->list.begin(), worker->list.end() - 1);
      EXPECT_EQ(Paths(delivered), Paths(expected));
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(delivered[i].size, expected[i].size) << i;  // kept as the manifest gave it
      }
      ExpectEndMarkerLast(worker->list);
      EXPECT_EQ(worker->total_bytes, expected_bytes);
      EXPECT_TRUE(dialogs_.Boxes().empty());
    }
  }
}

TEST_F(Verification, StatusShowsTheCheckAndTheBarCountsTheEntries) {
  auto worker = MakeThread<CheckingWorker>(window_, PrepareAll(), true, kStored);
  Run(*worker);

  EXPECT_EQ(window_.status.Tag(), 1);
  EXPECT_EQ(window_.status.Caption(), u"");  // cleared at the end; the key stays
  EXPECT_EQ(window_.total.Max(), static_cast<int64_t>(std::size(kCases)));
  EXPECT_GE(window_.total.Position(), 0);
  EXPECT_LE(window_.total.Position(), static_cast<int64_t>(std::size(kCases)));
}

// A full check of more files than the checkers' lanes hold at once, of lengths from empty to
// several pieces: each checker's lanes end at different times and take the next file, and
// every damaged file, only those, is left to deliver in the list's order.
TEST_F(Verification, AFullCheckOfManyFilesKeepsExactlyTheDamagedOnes) {
  std::filesystem::create_directories("data");
  std::vector<File> list;
  std::vector<std::u16string> damaged;
  for (size_t i = 0; i < 150; ++i) {
    std::string content = Content(i % 9);
    content.resize(content.size() + (i * 977) % 70'000, static_cast<char>(i));
    File entry;
    entry.path = u"data\\m" + Utf16(std::to_string(i)) + u".bin";
    entry.hash = Md5(content);
    entry.size = static_cast<int64_t>(i + 1);
    entry.timestamp = At(Age::Older);
    if (i % 7 == 3) {  // one byte changed, the length kept (an empty file gains one)
      if (content.empty()) {
        content = "!";
      } else {
        char& middle = content[content.size() / 2];
        middle = static_cast<char>(middle ^ 1);
      }
      damaged.push_back(entry.path);
    }
    os::WriteWholeFile(entry.path, content);
    list.push_back(entry);
  }
  for (const std::optional<unsigned>& checkers :
       {std::optional<unsigned>{}, std::optional<unsigned>{1u}, std::optional<unsigned>{3u}}) {
    SCOPED_TRACE(checkers ? std::to_string(*checkers) + " checker(s)" : "every processor");
    auto worker = MakeThread<CheckingWorker>(window_, list, false, kStored, checkers);
    Run(*worker);
    ASSERT_EQ(worker->list.size(), damaged.size() + 1);
    EXPECT_EQ(Paths({worker->list.begin(), worker->list.end() - 1}), damaged);
    ExpectEndMarkerLast(worker->list);
    EXPECT_TRUE(dialogs_.Boxes().empty());
  }
}

File Missing(const char* name, bool critical, int64_t size) {
  File entry;
  entry.critical = critical;
  entry.path = Utf16(name);
  entry.size = size;
  return entry;
}

TEST_F(Verification, CriticalEntriesComeFirstInTheirOrder) {
  const std::vector<File> list = {Missing("n1", false, 1), Missing("c1", true, 2),
                                  Missing("n2", false, 4), Missing("c2", true, 8),
                                  Missing("n3", false, 16)};
  auto worker = MakeThread<CheckingWorker>(window_, list, true, kStored);
  Run(*worker);

  ASSERT_EQ(worker->list.size(), 6u);
  EXPECT_EQ(Paths({worker->list.begin(), worker->list.end() - 1}),
            (std::vector<std::u16string>{u"c1", u"c2", u"n2", u"n1", u"n3"}));
  ExpectEndMarkerLast(worker->list);
  EXPECT_EQ(worker->total_bytes, 31u);
}

// A list long enough that the checkers are still at work while the paths of the entries they
// found up to date are let go of: missing, newer and damaged critical files among many up to
// date, entries with nothing to deliver in the first place, and critical files hashed for a
// while amid entries that take a stat each, so that some checkers stand on one entry while the
// others move far past it.
class ManyEntries : public Verification {
 protected:
  static constexpr int kEntries = 4'000;

  ManyEntries() {
    std::filesystem::create_directories("many");
    const std::string content(64 * 1024, 'c');
    for (int i = 0; i < kEntries; ++i) {
      const int64_t size = i % 11 == 0 ? 0 : 1 + i;  // 0: nothing to deliver, never kept
      File entry = Missing(("many\\f" + std::to_string(i)).c_str(), i % 97 == 0, size);
      const bool present = i % 5 != 0;
      const bool newer = i % 7 == 0;
      const bool damaged = entry.critical && i % 2 == 1;
      if (present) os::WriteWholeFile(entry.path, entry.critical ? content : "");
      entry.hash = Md5(damaged ? content + "!" : content);
      entry.timestamp = At(newer ? Age::Newer : Age::Older);
      const bool up_to_date = present && (entry.critical ? !damaged : !newer);
      if (size != 0 && !up_to_date) {
        expected.push_back(entry.path);
        expected_bytes += static_cast<uint64_t>(entry.size);
      }
      list.push_back(std::move(entry));
    }
  }

  void ExpectExactlyTheOnesToDeliver(const std::vector<File>& checked, uint64_t total_bytes) {
    ASSERT_FALSE(checked.empty());
    EXPECT_EQ(Paths({checked.begin(), checked.end() - 1}), expected);
    ExpectEndMarkerLast(checked);
    EXPECT_EQ(total_bytes, expected_bytes);
    EXPECT_TRUE(dialogs_.Boxes().empty());
  }

  std::vector<File> list;
  std::vector<std::u16string> expected;
  uint64_t expected_bytes = 0;
};

TEST_F(ManyEntries, AQuickCheckKeepsExactlyThoseToDeliverInTheirOrder) {
  for (const unsigned checkers : {1u, 4u, 64u}) {
    SCOPED_TRACE(testing::Message() << checkers << " checker(s)");
    auto worker = MakeThread<CheckingWorker>(window_, list, true, kStored, checkers);
    Run(*worker);
    ExpectExactlyTheOnesToDeliver(worker->list, worker->total_bytes);
  }
}

// The run's steps may run on the window thread itself: while it waits for the checkers it runs
// the calls they hand over, the synchronized one before each hash too, and nothing else that
// the check starts waits for the window thread.
TEST_F(ManyEntries, AQuickCheckOnTheWindowThreadRunsTheCheckersCallsMeanwhile) {
  std::vector<File> checked = list;
  const uint64_t total_bytes = CheckEntries(checked, true, kStored, &window_, 4);
  ExpectExactlyTheOnesToDeliver(checked, total_bytes);
  EXPECT_EQ(window_.total.Position(), kEntries);  // the last call handed over ran too
}

TEST_F(Verification, NothingLeftMeansAnEmptyListWithoutEndMarker) {
  const Case up_to_date[] = {
      {"right-older", OnDisk::Right, false, false, Age::Older, true, false, false},
      {"critical-right", OnDisk::Right, true, false, Age::Newer, true, false, false},
      {"size-0", OnDisk::Missing, false, false, Age::Older, false, false, false},
  };
  std::vector<File> list;
  for (size_t i = 0; i < std::size(up_to_date); ++i) list.push_back(Prepare(i, up_to_date[i]));
  for (const std::vector<File>& given : {list, std::vector<File>{}}) {
    auto worker = MakeThread<CheckingWorker>(window_, given, true, kStored);
    Run(*worker);
    EXPECT_TRUE(worker->list.empty()) << given.size() << " entries given";
    EXPECT_EQ(worker->total_bytes, 0u);
  }
}

TEST_F(Verification, ATerminatedWorkerLeavesTheListAsItIs) {
  const std::vector<File> list = {Missing("n1", false, 1), Missing("c1", true, 2)};
  auto worker = MakeThread<CheckingWorker>(window_, list, true, kStored);
  worker->terminate_first = true;
  Run(*worker);

  EXPECT_EQ(Paths(worker->list), Paths(list));  // no move to the front, no end marker
  EXPECT_EQ(window_.status.Tag(), 0);
  EXPECT_EQ(window_.status.Caption(), u"");
}

TEST(CriticalFirst, ExchangesFromTheFirstNonCriticalEntry) {
  std::vector<File> none;
  MoveCriticalFirst(none);
  EXPECT_TRUE(none.empty());

  std::vector<File> list = {Missing("c0", true, 1), Missing("n1", false, 1),
                            Missing("n2", false, 1), Missing("c1", true, 1),
                            Missing("c2", true, 1)};
  MoveCriticalFirst(list);
  EXPECT_EQ(Paths(list), (std::vector<std::u16string>{u"c0", u"c1", u"c2", u"n1", u"n2"}));
}

TEST(CheckerCount, IsAtLeastOne) { EXPECT_GE(CheckerCount(), 1u); }

std::string Pattern(size_t length) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7) % 251);
  return bytes;
}

TEST(HashFile, DigestsTheWholeContentAcrossBlocks) {
  TempFolder folder;
  const struct {
    std::string content;
    Digest digest;
  } cases[] = {
      {"", DecodeHashText(u"d41d8cd98f00b204e9800998ecf8427e", HashRule::Strict)},
      {"abc", DecodeHashText(u"900150983cd24fb0d6963f7d28e17f72", HashRule::Strict)},
      {Pattern(65'536), DecodeHashText(u"0bebb799d362469f916b5a272cbc6d3b", HashRule::Strict)},
      {Pattern(2 * 65'536 + 7),
       DecodeHashText(u"432ff595201599022f35ad9d95028393", HashRule::Strict)},
  };
  for (const auto& c : cases) {
    const std::u16string path = folder.File(u"f.bin");
    os::WriteWholeFile(path, c.content);
    Digest digest{};
    EXPECT_TRUE(HashFile(path, digest)) << c.content.size();
    EXPECT_EQ(digest, c.digest) << c.content.size();
  }
}

// HashFile names the file and the error; its caller shows the box.
TEST(HashFile, AFileThatCannotBeOpenedIsNamedWithItsErrorCode) {
  ScriptedDialogs dialogs;
  TempFolder folder;
  const std::u16string path = folder.File(u"absent.bin");
  Digest digest{};
  digest.fill(0xAB);
  const HashResult hashed = HashFile(path, digest);
  EXPECT_FALSE(hashed);
  EXPECT_EQ(hashed.status, HashStatus::NotOpened);
  EXPECT_TRUE(dialogs.Boxes().empty());

  const MessageBoxRequest box = UnreadableFileBox(hashed, {});
  EXPECT_EQ(box.text, path);
  EXPECT_EQ(box.caption, u"2");  // file not found, on POSIX and on Windows alike
  EXPECT_EQ(box.icon, MessageIcon::None);
  EXPECT_EQ(box.buttons, MessageButtons::Ok);
  Digest untouched{};
  untouched.fill(0xAB);
  EXPECT_EQ(digest, untouched);
}

}  // namespace
