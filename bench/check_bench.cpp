// CheckFiles over a game folder on disk, driven by an update worker while this thread is the
// window thread:
//   FullCheck: every file hashed (about 2 GB in 2,000 files; LAUNCHER_BENCH_CHECK_BYTES sets the
//              total), against md5sum over the same files on every processor;
//   FullCheckOneCore: the same with one checker thread, against one md5sum process;
//   QuickCheck: 100,000 entries judged by timestamp alone, where nothing changed.
// The files are made once per run in a temporary folder and read once before timing, so both
// sides hash from the page cache.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <openssl/evp.h>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/check_files.h"
#include "os/file.h"
#include "peak_memory.h"
#include "support/current_folder.h"
#include "support/temp_folder.h"
#include "support/worker_harness.h"

namespace {

constexpr int kFullCheckFiles = 2'000;
constexpr uint64_t kDefaultFullCheckBytes = 2'000'000'000;
constexpr int kQuickCheckEntries = 100'000;
constexpr Timestamp kStored{0x41D9000000000000};

uint64_t FullCheckBytes() {
  const char* text = std::getenv("LAUNCHER_BENCH_CHECK_BYTES");
  if (!text || !*text) return kDefaultFullCheckBytes;
  return std::strtoull(text, nullptr, 10);
}

// The game folder becomes the current folder for the benchmark's life: work-list paths are
// relative to it.
class GameFolder {
 public:
  std::filesystem::path Path() const { return std::filesystem::path(folder_.Path()); }

 private:
  TempFolder folder_;
  CurrentFolder current_{Path()};
};

// The list as the worker takes it from the manifest's entry set, with room for the end marker.
std::vector<File> AsWorkList(const std::vector<File>& entries) {
  std::vector<File> list;
  list.reserve(entries.size() + 1);
  list.assign(entries.begin(), entries.end());
  return list;
}

// Runs CheckFiles as the update run does, on the worker's own thread; given a number of
// checkers, only the checkers' part of it with that many.
class CheckingWorker : public TDownloaderThread {
 public:
  CheckingWorker(WorkerWindow& window, const std::vector<File>& entries, bool quick_check,
                 std::optional<unsigned> checkers)
      : TDownloaderThread(true, window.stored, window, window.Settings(u"http://127.0.0.1/")),
        list(AsWorkList(entries)),
        window_(window),
        quick_check_(quick_check),
        checkers_(checkers) {}

  std::vector<File> list;

 protected:
  void Execute() override {
    if (checkers_) {
      CheckEntries(list, quick_check_, kStored, &window_, *checkers_);
    } else {
      CheckFiles(Context(), list, quick_check_, kStored);
    }
  }

 private:
  WorkerWindow& window_;
  bool quick_check_;
  std::optional<unsigned> checkers_;
};

Digest Md5(const std::string& content) {
  Digest digest{};
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest.data(), &length, EVP_md5(), nullptr);
  return digest;
}

std::u16string EntryPath(int folder, int file) {
  return u"data\\" + Utf16(std::to_string(folder)) + u"\\f" + Utf16(std::to_string(file)) + u".bin";
}

std::filesystem::path OnDisk(const std::u16string& entry_path) {
  std::u16string native = entry_path;
  for (char16_t& c : native) {
    if (c == u'\\') c = u'/';
  }
  return std::filesystem::path(native);
}

// Runs make(i) for every i below count on every processor.
template <typename Make>
void InParallel(int count, Make make) {
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = t; i < count; i += threads) make(i);
    });
  }
  for (std::thread& thread : running) thread.join();
}

// Files of equal size, each different, with their right digests: nothing is left to deliver.
std::vector<File> MakeFullCheckFiles(uint64_t total_bytes) {
  const size_t file_bytes = static_cast<size_t>(total_bytes / kFullCheckFiles);
  std::string block(file_bytes, '\0');
  std::mt19937_64 random(20240501);
  for (char& c : block) c = static_cast<char>(random());
  for (int folder = 0; folder < kFullCheckFiles / 100; ++folder) {
    std::filesystem::create_directories(OnDisk(EntryPath(folder, 0)).parent_path());
  }
  std::vector<File> list(kFullCheckFiles);
  InParallel(kFullCheckFiles, [&](int i) {
    std::string content = block;
    const std::string tag = std::to_string(i) + ":";
    std::copy_n(tag.begin(), std::min(tag.size(), content.size()), content.begin());
    File& entry = list[static_cast<size_t>(i)];
    entry.path = EntryPath(i / 100, i % 100);
    entry.hash = Md5(content);
    entry.size = static_cast<int64_t>(file_bytes / 2 + 1);
    entry.timestamp = kStored;
    os::WriteWholeFile(entry.path, content);
  });
  return list;
}

// Reads every file once, so that both sides find them in the page cache.
void ReadAll(const std::vector<File>& list) {
  InParallel(static_cast<int>(list.size()), [&](int i) {
    benchmark::DoNotOptimize(os::ReadWholeFile(list[static_cast<size_t>(i)].path).size());
  });
}

// Empty files older than the last complete update: a quick check keeps none of them.
std::vector<File> MakeQuickCheckFiles() {
  for (int folder = 0; folder < kQuickCheckEntries / 1000; ++folder) {
    std::filesystem::create_directories(OnDisk(EntryPath(folder, 0)).parent_path());
  }
  std::vector<File> list(kQuickCheckEntries);
  InParallel(kQuickCheckEntries, [&](int i) {
    File& entry = list[static_cast<size_t>(i)];
    entry.path = EntryPath(i / 1000, i % 1000);
    entry.size = 1000 + i;
    entry.timestamp = Timestamp(kStored.Bits() - 1 - static_cast<uint64_t>(i));
    os::WriteWholeFile(entry.path, "");
  });
  return list;
}

struct FullCheckData {
  GameFolder folder;
  std::vector<File> list;
  FullCheckData() : list(MakeFullCheckFiles(FullCheckBytes())) { ReadAll(list); }
};

FullCheckData& FullCheck() {
  static FullCheckData data;
  return data;
}

void RunCheck(benchmark::State& state, const std::vector<File>& list, bool quick_check,
              std::optional<unsigned> checkers = std::nullopt) {
  TApplication app;
  ScriptedDialogs dialogs;
  WorkerWindow window;
  for (auto _ : state) {
    state.PauseTiming();
    auto worker = MakeThread<CheckingWorker>(window, list, quick_check, checkers);
    state.ResumeTiming();
    RunToEnd(app, *worker);
    state.PauseTiming();
    if (!worker->list.empty() || !dialogs.Boxes().empty()) {
      state.SkipWithError("files that are up to date were left to deliver");
      break;
    }
    state.ResumeTiming();
  }
}

void BM_FullCheckOurs(benchmark::State& state) {
  RunCheck(state, FullCheck().list, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FullCheckBytes()));
  state.SetLabel("goal=<=0.5");
}

// md5sum over every file of the full check, run by xargs with its options.
void RunMd5sum(benchmark::State& state, const std::string& xargs_options) {
  const std::string command = "find '" + FullCheck().folder.Path().string() +
                              "' -type f -print0 | xargs -0 " + xargs_options +
                              " md5sum > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("md5sum failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FullCheckBytes()));
}

void BM_FullCheckBaseline(benchmark::State& state) {
  // -n 16: without it xargs hands every path to one md5sum, and -P has nothing to spread.
  RunMd5sum(state, "-n 16 -P$(nproc)");
}

// One checker thread: what the lanes give on one core.
void BM_FullCheckOneCoreOurs(benchmark::State& state) {
  RunCheck(state, FullCheck().list, false, 1u);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FullCheckBytes()));
}

// One md5sum process over every path (the 2,000 paths fit one command line).
void BM_FullCheckOneCoreBaseline(benchmark::State& state) { RunMd5sum(state, ""); }

struct QuickCheckData {
  GameFolder folder;
  std::vector<File> list;
  QuickCheckData() : list(MakeQuickCheckFiles()) {}
};

QuickCheckData& QuickCheck() {
  static QuickCheckData data;
  return data;
}

void BM_QuickCheckOurs(benchmark::State& state) {
  RunCheck(state, QuickCheck().list, true);
  state.SetLabel("goal=<250 ms, <=2.0x baseline");
}

// The process's peak resident memory over one quick check, the work list included.
void BM_QuickCheckPeakMemory(benchmark::State& state) {
  const std::vector<File>& list = QuickCheck().list;
  ResetPeakResident();
  RunCheck(state, list, true);
  state.counters["MB"] = PeakResidentMegabytes();
}

// What a quick check cannot do without: stat every path once, spread over every processor, the
// paths already in the system's form.
void BM_QuickCheckBaseline(benchmark::State& state) {
  std::vector<std::string> paths;
  for (const File& entry : QuickCheck().list) paths.push_back(OnDisk(entry.path).string());
  for (auto _ : state) {
    std::atomic<size_t> next{0};
    std::atomic<size_t> found{0};
    InParallel(static_cast<int>(std::thread::hardware_concurrency()), [&](int) {
      size_t here = 0;
      for (size_t i = next++; i < paths.size(); i = next++) {
        struct stat status {};
        if (::stat(paths[i].c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) ++here;
      }
      found += here;
    });
    if (found != paths.size()) {
      state.SkipWithError("a file of the quick check is missing");
      break;
    }
  }
}

BENCHMARK(BM_FullCheckOurs)
    ->Name("FullCheck/ours")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FullCheckBaseline)
    ->Name("FullCheck/baseline")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FullCheckOneCoreOurs)
    ->Name("FullCheckOneCore/ours")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FullCheckOneCoreBaseline)
    ->Name("FullCheckOneCore/baseline")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_QuickCheckOurs)
    ->Name("QuickCheck/ours")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_QuickCheckPeakMemory)->Name("QuickCheck/peak_memory")->Iterations(1);
BENCHMARK(BM_QuickCheckBaseline)
    ->Name("QuickCheck/baseline")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
