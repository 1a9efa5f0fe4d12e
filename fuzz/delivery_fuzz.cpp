// The replies of a whole delivery come from the server: two large files alone and two batches,
// on one connection or several, each reply any bytes in chunks of any size. Whatever comes, the
// delivery installs only files whose stream ended with their entry's digest, leaves no staging
// file, never writes outside the listed targets, and when it reports success with no mismatch
// every entry is installed whole.
//
// The input: its first byte chooses the connections and how the replies are cut into chunks;
// then up to eight replies, each a 16-bit big-endian length and its bytes: the first and the
// second reply of each request in the plan's order. A request asked a third time gets an empty
// reply. The replies travel through the run's transport in place of a server.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bzlib.h>
#include <cstddef>
#include <cstdint>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/delivery.h"
#include "core/delivery_state.h"
#include "core/launcher_folder.h"
#include "core/md5_digest.h"
#include "core/path_rules.h"
#include "core/request_plan.h"
#include "core/work_list.h"
#include "os/clock.h"
#include "support/client_fixture.h"
#include "support/staging_files.h"
#include "support/worker_harness.h"

namespace {

constexpr char16_t kAddress[] = u"http://127.0.0.1:9/";
constexpr int64_t kInflated = 8 << 20;  // a declared size far above the stream's

class CountingDialogs final : public Dialogs {
 public:
  MessageResult ShowMessage(const MessageBoxRequest&) override {
    ++boxes;
    return MessageResult::Ok;
  }
  void ShowError(const std::u16string&) override { ++boxes; }
  [[noreturn]] void ExitProcess(int code) override { throw ProcessExit{code}; }

  std::atomic<size_t> boxes{0};
};

struct Entry {
  std::u16string path;
  std::string native;  // the path on disk
  std::string content;
  int64_t size;  // 0: the stream's own length
};

std::string Pattern(size_t length, int seed) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>((i * 7 + seed) % 251);
  return text;
}

// In the plan's order: two large entries alone, a batch of three whose sizes are declared far
// above their streams', then a batch of exact sizes (decoded on the pool with several
// connections) with an entry of size 0 inside it.
const std::vector<Entry>& Entries() {
  static const std::vector<Entry> entries = {
      {u"big0.bin", "big0.bin", Pattern(3000, 1), LargeFileThreshold + 1},
      {u"sub\\big1.bin", "sub/big1.bin", Pattern(2000, 2), LargeFileThreshold + 1},
      {u"a.txt", "a.txt", "alpha\n", kInflated},
      {u"sub\\b.bin", "sub/b.bin", Pattern(3000, 3), kInflated},
      {u"c.txt", "c.txt", "gamma gamma gamma\n", kInflated},
      {u"d.txt", "d.txt", "delta\n", 0},
      {u"skipped.txt", "skipped.txt", "", -2},  // size 0 in the list: no stream
      {u"sub\\e.txt", "sub/e.txt", Pattern(500, 4), 0},
  };
  return entries;
}

std::vector<File> WorkList(uint64_t& total) {
  std::vector<File> list;
  total = 0;
  for (const Entry& entry : Entries()) {
    File file;
    file.path = entry.path;
    file.size = entry.size == -2  ? 0
                : entry.size == 0 ? static_cast<int64_t>(Compressed(entry.content).size())
                                  : entry.size;
    Md5 digest;
    if (!digest.Start() || !digest.Update(entry.content.data(), entry.content.size()) ||
        !digest.Finish(file.hash)) {
      abort();
    }
    total += static_cast<uint64_t>(file.size);
    list.push_back(file);
  }
  CloseWorkList(list);
  return list;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// The first item of a batch's request list, read back from its form.
std::string FirstListItem(const std::string& form) {
  int length = 0;
  char* raw =
      curl_easy_unescape(nullptr, form.c_str() + 6, static_cast<int>(form.size() - 6), &length);
  if (!raw) abort();
  std::string compressed(raw, static_cast<size_t>(length));
  curl_free(raw);
  std::string list(1 << 16, '\0');
  auto list_length = static_cast<unsigned>(list.size());
  if (BZ2_bzBuffToBuffDecompress(list.data(), &list_length, compressed.data(),
                                 static_cast<unsigned>(compressed.size()), 0, 0) != BZ_OK) {
    abort();
  }
  list.resize(list_length);
  return list.substr(0, list.find('*'));
}

// The replies of one input, handed to the requests as a server would answer them.
class ReplayServer {
 public:
  ReplayServer(const std::vector<File>& list, const uint8_t* data, size_t size)
      : list_(list), plan_(PlanRequests(list)), chunking_(data[0] >> 2) {
    size_t at = 1;
    for (std::string& reply : replies_) {
      if (at + 2 > size) break;
      const size_t length = std::min<size_t>(size - at - 2, size_t{data[at]} << 8 | data[at + 1]);
      reply.assign(reinterpret_cast<const char*>(data) + at + 2, length);
      at += 2 + length;
    }
  }

  TransferResult Transfer(const std::string& address, TransferCallback write, void* state,
                          const TransferOptions& options) {
    const size_t request = RequestOf(address, options);
    const size_t attempt = attempts_[request]++;
    const std::string reply = attempt < 2 ? replies_[request * 2 + attempt] : std::string();
    Chunks chunks(static_cast<uint8_t>(chunking_ + request));
    std::string piece;
    for (size_t offset = 0; offset < reply.size();) {
      if (options.stop && options.stop()) return TransferResult::Stopped;
      const size_t length = std::min(chunks.Next(), reply.size() - offset);
      piece.assign(reply, offset, length);  // the callback may keep no pointer into the reply
      const size_t taken = write(piece.data(), 1, length, state);
      if (taken != length) {
        if (taken != 0) abort();  // all or nothing, as libcurl requires
        return TransferResult::WriteRefused;
      }
      offset += length;
    }
    return TransferResult::Ok;
  }

 private:
  size_t RequestOf(const std::string& address, const TransferOptions& options) const {
    size_t index = SIZE_MAX;
    if (options.form) {
      const std::string item = FirstListItem(*options.form);
      for (size_t i = 0; i + 1 < list_.size(); ++i) {
        if (RequestListItem(list_[i].path) == item) index = i;
      }
    } else {
      for (size_t i = 0; i + 1 < list_.size(); ++i) {
        if (SingleFileAddress(kAddress, list_[i].path) == address) index = i;
      }
    }
    for (size_t r = 0; r < plan_.size(); ++r) {
      if (plan_[r].first <= index && index < plan_[r].end) return r;
    }
    abort();  // a request for something the plan does not hold
  }

  const std::vector<File>& list_;
  const std::vector<PlannedRequest> plan_;
  const uint8_t chunking_;
  std::array<std::string, 8> replies_;
  std::array<std::atomic<size_t>, 4> attempts_{};
};

// Everything lives once per process: the window thread and the game folder.
struct Fixture {
  Fixture() {
    SetDialogs(&dialogs);
    char folder[] = "/tmp/launcher-fuzz-delivery-XXXXXX";
    if (!mkdtemp(folder) || chdir(folder) != 0) abort();
    folder_ = std::filesystem::current_path();
    SetLauncherFolder(folder_.u16string() + u"/");
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::current_path("/tmp", ignored);
    std::filesystem::remove_all(folder_, ignored);
  }

  CountingDialogs dialogs;
  TApplication app;
  WorkerWindow window;

 private:
  std::filesystem::path folder_;
};

void EmptyGameFolder() {
  for (const auto& item : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(item.path());
  std::filesystem::create_directory("sub");
}

// Only a stream that ended with its entry's digest is ever installed: whatever stands under an
// entry's name is its whole content, nothing stands elsewhere, and no staging file is left.
void CheckOutcome(bool delivered, size_t mismatched) {
  for (const Entry& entry : Entries()) {
    const bool there = std::filesystem::exists(entry.native);
    if (there && ReadFile(entry.native) != entry.content) abort();
    if (entry.size == -2 && there) abort();
    if (delivered && mismatched == 0 && entry.size != -2 && !there) abort();
  }
  if (!StagingFilesIn().empty() || !StagingFilesIn("sub").empty()) abort();
  for (const auto& item : std::filesystem::recursive_directory_iterator(".")) {
    const std::string path = item.path().generic_string().substr(2);
    const bool listed = std::any_of(Entries().begin(), Entries().end(),
                                    [&](const Entry& e) { return e.native == path; });
    if (item.is_regular_file() && !listed) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  if (size == 0) return 0;
  static uint64_t total = 0;
  static const std::vector<File> fresh = WorkList(total);
  std::vector<File> list = fresh;
  EmptyGameFolder();
  ReplayServer server(list, data, size);
  DownloadSettings settings = fixture.window.Settings(kAddress, u"game.exe");
  settings.connections = std::array<uint32_t, 4>{1, 2, 4, 16}[data[0] & 3];
  RunContext run(
      settings, fixture.window, [] { return os::PerformanceCounter(); }, [] { return false; },
      [&server](const std::string& address, TransferCallback write, void* state,
                const TransferOptions& options) {
        return server.Transfer(address, write, state, options);
      });
  run.Delivery().totalBytes = total;
  // An exception escaping the delivery ends the fuzzer as a crash.
  const bool delivered = DeliverFiles(run, list);
  CheckOutcome(delivered, run.Delivery().mismatchedStreams);
  return 0;
}
