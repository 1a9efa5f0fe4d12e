// Publishing a generated client (LAUNCHER_BENCH_PUBLISH_MB megabytes, 200 by default; run with
// 1000 by hand for a full-sized client) on every core, against compressing the same files one
// by one with the bzip2 command, as many at a time as there are processors.
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bench_size.h"
#include "os/file.h"
#include "publish/publish.h"

namespace {

namespace fs = std::filesystem;

int64_t ClientBytes() { return BenchMegabytes("LAUNCHER_BENCH_PUBLISH_MB", 200); }

// Text-like content: bzip2 has real work to do, as with game data, and it is not all noise.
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

// Many small files and some large ones, in nested folders; made once per process.
const fs::path& Client() {
  static const fs::path client = [] {
    const fs::path folder =
        fs::temp_directory_path() / ("launcher-bench-client-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    std::mt19937_64 random(20240601);
    static const size_t kSizes[] = {4'000, 30'000, 120'000, 500'000, 2'000'000, 12'000'000};
    int64_t left = ClientBytes();
    for (int index = 0; left > 0; ++index) {
      const size_t size = kSizes[random() % 6];
      const fs::path file = folder / ("Data" + std::to_string(index % 7)) /
                            ("Region" + std::to_string(index % 23)) /
                            ("file_" + std::to_string(index) + ".pak");
      fs::create_directories(file.parent_path());
      os::WriteWholeFile(file.u16string(), Content(random, size));
      left -= static_cast<int64_t>(size);
    }
    return folder;
  }();
  return client;
}

fs::path Scratch(const char* name) {
  return fs::temp_directory_path() /
         (std::string("launcher-bench-") + name + "-" + std::to_string(::getpid()));
}

void BM_PublishOurs(benchmark::State& state) {
  publish::PublishOptions options;
  options.client_folder = Client();
  options.out_folder = Scratch("published");
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(options.out_folder);  // every run compresses everything
    state.ResumeTiming();
    const publish::PublishSummary summary = publish::Publish(options);
    if (summary.kept != 0 || summary.compressed == 0) state.SkipWithError("nothing compressed");
  }
  fs::remove_all(options.out_folder);
  state.SetLabel("goal=<=1.0");
}

void BM_PublishBaseline(benchmark::State& state) {
  const fs::path copy = Scratch("baseline");
  const std::string threads = std::to_string(std::thread::hardware_concurrency());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(copy);
    // Hard links: the same files, with the .bz2 beside them in a folder of their own.
    if (std::system(("cp -al '" + Client().string() + "' '" + copy.string() + "'").c_str()) != 0) {
      state.SkipWithError("cannot copy the client");
      break;
    }
    state.ResumeTiming();
    const std::string command = "find '" + copy.string() + "' -type f -print0 | xargs -0 -n1 -P" +
                                threads + " bzip2 -9 -k -f";
    if (std::system(command.c_str()) != 0) state.SkipWithError("bzip2 failed");
  }
  fs::remove_all(copy);
}

void RemoveClient() { fs::remove_all(Client()); }

}  // namespace

BENCHMARK(BM_PublishOurs)
    ->Name("Publish/ours")
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();
BENCHMARK(BM_PublishBaseline)
    ->Name("Publish/baseline")
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  RemoveClient();
  return 0;
}
