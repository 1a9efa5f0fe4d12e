// The content store: how fast publish --store chunks and compresses a client on every core
// (LAUNCHER_BENCH_STORE_MB megabytes in files of 4 MB, 512 by default), and what an update of
// a 256 MiB file with 1 MiB changed in its middle fetches, against its classic bzip2 stream.
#include <unistd.h>

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.h"
#include "core/store_index.h"
#include "core/store_update.h"
#include "os/file.h"
#include "publish/compression.h"
#include "publish/store_writer.h"
#include "support/file_pack_source.h"

namespace {

namespace fs = std::filesystem;

// Text-like content, as in the publish benchmark: the compressors have real work to do.
std::string Content(std::mt19937_64& random, size_t bytes) {
  static const char* const kWords[] = {"terrain ", "model ", "vertex ", "0.125 ", "shader ",
                                       "\x01\x02", "mesh\n", "42 ",     "light ", "\xff\xfe"};
  std::string content;
  content.reserve(bytes + 16);
  while (content.size() < bytes) {
    if (random() % 8 == 0) {
      content += static_cast<char>(random());
    } else {
      content += kWords[random() % 10];
    }
  }
  content.resize(bytes);
  return content;
}

fs::path Scratch(const char* name) {
  return fs::temp_directory_path() /
         (std::string("launcher-bench-store-") + name + "-" + std::to_string(::getpid()));
}

double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void BM_StorePublish(benchmark::State& state) {
  const fs::path client = Scratch("client"), out = Scratch("out");
  const int64_t total = BenchMegabytes("LAUNCHER_BENCH_STORE_MB", 512);
  std::vector<fs::path> files;
  std::mt19937_64 random(20270104);
  for (int64_t left = total; left > 0; left -= 4'000'000) {
    files.push_back(client / ("file_" + std::to_string(files.size()) + ".pak"));
    fs::create_directories(client);
    os::WriteWholeFile(files.back().u16string(), Content(random, 4'000'000));
  }
  std::chrono::duration<double> spent{};
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    std::atomic<size_t> next = 0;
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < std::thread::hardware_concurrency(); ++t) {
      pool.emplace_back([&] {
        for (size_t i = next++; i < files.size(); i = next++)
          publish::WriteStoreVersion(files[i], out);
      });
    }
    pool.clear();
    spent += std::chrono::steady_clock::now() - start;
  }
  state.counters["MBps"] = Megabytes(files.size() * 4'000'000ull) *
                           static_cast<double>(state.iterations()) / spent.count();
  state.SetLabel("client data chunked and compressed on every core");
  fs::remove_all(client);
  fs::remove_all(out);
}

// The bytes an update from version 1 to version 2 fetches: the pack's ranges, against the
// classic stream of version 2 that a launcher without the store fetches.
void BM_StoreUpdateFetch(benchmark::State& state) {
  const fs::path folder = Scratch("update");
  fs::create_directories(folder);
  std::mt19937_64 random(42);
  std::string content = Content(random, 256 << 20);
  const fs::path v1 = folder / "v1.pak", v2 = folder / "v2.pak";
  os::WriteWholeFile(v1.u16string(), content);
  content.replace(128 << 20, 1 << 20, Content(random, 1 << 20));
  os::WriteWholeFile(v2.u16string(), content);
  content.clear();
  const StoreReference reference = publish::WriteStoreVersion(v2, folder / "server")->reference;
  const publish::CompressedFile classic =
      publish::CompressFile(v2.u16string(), (folder / "v2.pak.bz2").u16string());
  const std::string index = os::ReadWholeFile(
      (folder / "server" / StoreFilePath(reference.index, StoreFileKind::Index)).u16string());
  StoreOutcome outcome;
  for (auto _ : state) {
    FilePackSource pack(
        (folder / "server" / StoreFilePath(reference.pack, StoreFileKind::Pack)).u16string());
    StoreTarget target;
    target.local_file = v1.u16string();
    target.staging_file = (folder / "v2.staging").u16string();
    target.md5 = classic.md5;
    target.classic_stream_size = static_cast<uint64_t>(classic.compressed_size);
    outcome = UpdateFromStore(
        reference, std::span(reinterpret_cast<const uint8_t*>(index.data()), index.size()), target,
        pack);
    if (!outcome.Assembled()) state.SkipWithError(outcome.detail.c_str());
  }
  state.counters["MB"] = Megabytes(outcome.fetched_bytes + reference.index_size);
  state.counters["ranges"] = static_cast<double>(outcome.ranges);
  state.counters["classic_MB"] = Megabytes(static_cast<uint64_t>(classic.compressed_size));
  state.counters["pack_MB"] = Megabytes(reference.pack_size);
  state.SetLabel("goal=<=2.5 MB");
  fs::remove_all(folder);
}

}  // namespace

BENCHMARK(BM_StorePublish)
    ->Name("StorePublish")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_StoreUpdateFetch)
    ->Name("StoreUpdateFetch")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

BENCHMARK_MAIN();
