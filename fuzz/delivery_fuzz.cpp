// A batch reply comes from the server: any bytes, in chunks of any size, must be decoded into
// the listed files, refused with a box, or end the transfer, and never be written anywhere else.
// The input is the reply; its last byte chooses how it is cut into chunks. Whenever an entry's
// stream ends without a digest mismatch, its file must hold exactly the entry's content.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/delivery.h"
#include "core/md5_digest.h"
#include "core/staged_files.h"
#include "delivery_probe.h"
#include "os/clock.h"
#include "support/client_fixture.h"
#include "support/staging_files.h"
#include "support/worker_harness.h"

namespace {

class CountingDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest& request) override {
    std::lock_guard lock(mutex_);
    ++boxes;
    if (request.text == u"Hashes mismatch!") mismatched.insert(request.caption);
    return MessageResult::Ok;
  }
  void ShowError(const std::u16string&) override { ++boxes; }
  [[noreturn]] void ExitProcess(int code) override { throw ProcessExit{code}; }

  size_t boxes = 0;
  std::set<std::u16string> mismatched;  // paths of the entries whose digest differed

 private:
  std::mutex mutex_;
};

struct Entry {
  std::u16string path;
  std::string native;  // the path on disk
  std::string content;
};

const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = [] {
    std::string pattern(3000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 % 251);
    return std::vector<Entry>{{u"a.txt", "a.txt", "alpha\n"},
                              {u"sub\\b.bin", "sub/b.bin", pattern},
                              {u"c.txt", "c.txt", "gamma gamma gamma\n"}};
  }();
  return entries;
}

// The work list of the reply: the three entries, one of size 0 that is passed over, the end.
std::vector<File> WorkList(uint64_t& total) {
  std::vector<File> list;
  total = 0;
  for (const Entry& entry : Entries()) {
    File file;
    file.path = entry.path;
    file.size = static_cast<int64_t>(Compressed(entry.content).size());
    Md5 digest;
    if (!digest.Start() || !digest.Update(entry.content.data(), entry.content.size()) ||
        !digest.Finish(file.hash)) {
      abort();
    }
    total += static_cast<uint64_t>(file.size);
    list.push_back(file);
  }
  File skipped;
  skipped.path = u"skipped.txt";
  list.insert(list.begin() + 2, skipped);
  list.push_back(File());
  return list;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Everything lives once per process: the window thread, the run and the game folder.
struct Fixture {
  Fixture() {
    SetDialogs(&dialogs);
    char folder[] = "/tmp/launcher-fuzz-delivery-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) abort();
    std::filesystem::create_directory("sub");
    folder_ = std::filesystem::current_path();
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::current_path("/tmp", ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  CountingDialogs dialogs;
  TApplication app;
  WorkerWindow window;
  RunContext run{window.Settings(u"http://127.0.0.1:9/"), window,
                 [] { return os::PerformanceCounter(); }, [] { return false; }};

 private:
  std::filesystem::path folder_;
};

// Chunk lengths from a small generator: single bytes, short pieces or large blocks.
class Chunks {
 public:
  explicit Chunks(uint8_t choice) : state_(choice), most_(kMost[choice % 5]) {}
  size_t Next() {
    state_ = state_ * 1103515245u + 12345u;
    return 1 + (state_ >> 8) % most_;
  }

 private:
  static constexpr uint32_t kMost[] = {1, 7, 100, 5000, 70000};
  uint32_t state_;
  uint32_t most_;
};

void CheckCompletedFiles(const std::vector<File>& list, size_t current,
                         const CountingDialogs& dialogs) {
  for (size_t i = 0; i < current && i + 1 < list.size(); ++i) {
    if (list[i].size == 0 || dialogs.mismatched.count(list[i].path)) continue;
    for (const Entry& entry : Entries()) {
      if (entry.path == list[i].path && ReadFile(entry.native) != entry.content) abort();
    }
  }
  if (std::filesystem::exists("skipped.txt")) abort();
}

// Only a stream that ended with its entry's digest is ever installed: whatever stands under an
// entry's name is its whole content, and no staging file outlives the delivery.
void CheckNothingPartial() {
  for (const Entry& entry : Entries()) {
    if (std::filesystem::exists(entry.native) && ReadFile(entry.native) != entry.content) abort();
  }
  if (!StagingFilesIn().empty() || !StagingFilesIn("sub").empty()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static uint64_t total = 0;
  static const std::vector<File> fresh = WorkList(total);
  std::vector<File> list = fresh;
  fixture.dialogs.mismatched.clear();
  RunContext& context = fixture.run;
  DeliveryProbe::Begin(context, list, total);
  // An exception escaping the callback, which a transfer would hold for after the call, ends
  // the fuzzer as a crash.
  DeliveryRun run(context);

  std::string reply(reinterpret_cast<const char*>(data), size - 1);
  Chunks chunks(data[size - 1]);
  for (size_t offset = 0; offset < reply.size();) {
    const size_t length = std::min(chunks.Next(), reply.size() - offset);
    const size_t taken = OnDeliveryData(reply.data() + offset, 1, length, &run);
    if (taken != length && taken != 0) abort();  // all or nothing, as libcurl requires
    if (DeliveryProbe::CurrentEntry(context) >= list.size()) abort();
    if (taken == 0) break;
    offset += length;
  }
  CheckCompletedFiles(list, DeliveryProbe::CurrentEntry(context), fixture.dialogs);
  DeliveryProbe::End(context);
  CheckNothingPartial();
  return 0;
}
