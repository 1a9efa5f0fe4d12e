// Delivering a published client (LAUNCHER_BENCH_DELIVERY_MB megabytes of streams, 200 by
// default; run with 500 by hand) from PHP's built-in server on the loopback with download.php:
// a whole update-run into an empty game folder, against fetching the same streams one by one
// with curl and unpacking each with bzip2 -dc. The delivering process's peak memory is a row of
// its own, on the default four connections and on one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench_size.h"
#include "os/file.h"
#include "publish/publish.h"

namespace {

namespace fs = std::filesystem;

int64_t StreamBytes() { return BenchMegabytes("LAUNCHER_BENCH_DELIVERY_MB", 200); }

fs::path Scratch(const std::string& name) {
  return fs::temp_directory_path() / ("launcher-bench-delivery-" + std::to_string(::getpid())) /
         name;
}

// Bytes from 16 symbols: about four bits each, so bzip2 halves them, as it does game data.
std::string Content(std::mt19937_64& random, size_t bytes) {
  static const char kSymbols[] = "etaoinshrdlu.,\n\x01";
  std::string content(bytes, '\0');
  for (size_t i = 0; i < bytes; i += 16) {
    uint64_t bits = random();
    for (size_t j = i; j < i + 16 && j < bytes; ++j, bits >>= 4) content[j] = kSymbols[bits & 15];
  }
  return content;
}

struct Client {
  fs::path published;
  std::vector<std::string> paths;  // "/" between folders
  std::vector<size_t> sizes;
  uint64_t bytes = 0;  // decompressed
};

// Five large files and many small ones in nested folders.
Client Layout() {
  Client layout;
  layout.published = Scratch("published");
  std::mt19937_64 random(20240601);
  const int64_t raw = 2 * StreamBytes();
  auto add = [&](const std::string& path, size_t size) {
    layout.paths.push_back(path);
    layout.sizes.push_back(size);
    layout.bytes += size;
  };
  for (int i = 0; i < 5; ++i) add("Large/archive" + std::to_string(i) + ".pak", raw / 20);
  static const size_t kSmall[] = {30'000, 120'000, 500'000, 2'000'000};
  for (int i = 0; layout.bytes < static_cast<uint64_t>(raw); ++i) {
    add("Data" + std::to_string(i % 7) + "/Region" + std::to_string(i % 23) + "/file_" +
            std::to_string(i) + ".pak",
        kSmall[random() % 4]);
  }
  return layout;
}

void Publish(const Client& layout) {
  const fs::path files = Scratch("client");
  std::mt19937_64 random(7);
  for (size_t i = 0; i < layout.paths.size(); ++i) {
    fs::create_directories((files / layout.paths[i]).parent_path());
    os::WriteWholeFile((files / layout.paths[i]).u16string(), Content(random, layout.sizes[i]));
  }
  publish::PublishOptions options;
  options.client_folder = files;
  options.out_folder = layout.published;
  publish::Publish(options);
  fs::copy_file(fs::path(LAUNCHER_SOURCE_DIR) / "server" / "download.php",
                layout.published / "download.php");
  fs::remove_all(files);
}

// Published once per process, by a child process: a spawned update-run starts with the peak
// memory of the process that spawned it, and publishing takes far more than delivering.
const Client& PublishedClient() {
  static const Client client = [] {
    Client layout = Layout();
    const pid_t child = fork();
    if (child == 0) {
      Publish(layout);
      std::_Exit(0);
    }
    int status = -1;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) layout.paths.clear();
    return layout;
  }();
  return client;
}

pid_t Spawn(const std::vector<std::string>& arguments, const fs::path& folder,
            const fs::path& output) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

bool Listens(int port) {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(probe);
  return connected;
}

int FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  close(probe);
  return ntohs(address.sin_port);
}

// php -S on the published folder for the life of the process; only its own pid is signalled.
class PhpServer {
 public:
  PhpServer() : port_(FreePort()) {
    const fs::path folder = PublishedClient().published;
    pid_ = Spawn({"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port_), "-t", folder}, folder,
                 "/dev/null");
    for (int i = 0; i < 200 && pid_ > 0 && !Listens(port_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  ~PhpServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  std::string Address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  bool Running() const { return pid_ > 0 && Listens(port_); }

 private:
  int port_;
  pid_t pid_ = -1;
};

std::unique_ptr<PhpServer>& ServerSlot() {
  static std::unique_ptr<PhpServer> server;
  return server;
}

PhpServer& Server() {
  if (!ServerSlot()) ServerSlot() = std::make_unique<PhpServer>();
  return *ServerSlot();
}

uint64_t FolderBytes(const fs::path& folder) {
  uint64_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

bool Contains(const fs::path& file, const std::string& text) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), {}).find(text) != std::string::npos;
}

// What one update-run into an empty game folder came to.
struct DeliveryRun {
  bool whole = false;  // it ended well and delivered every byte
  double peak_megabytes = 0;
};

// update-run with its arguments and then the given ones, into an emptied game folder.
DeliveryRun Deliver(const fs::path& game, const fs::path& output,
                    const std::vector<std::string>& more_arguments) {
  std::vector<std::string> arguments = {UPDATE_RUN_PATH, "--address", Server().Address(),
                                        "--game-path", "game.exe"};
  arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
  const pid_t pid = Spawn(arguments, game, output);
  int status = 0;
  rusage usage{};
  DeliveryRun run;
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || status != 0) return run;
  run.peak_megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
  // data.dat is the one file beside the client's.
  run.whole = Contains(output, "status 6 Download complete") &&
              FolderBytes(game) == PublishedClient().bytes + 8;
  return run;
}

void EmptyFolder(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
}

double peak_megabytes = 0;  // update-run's largest resident set in the ours rows

void BM_DeliveryOurs(benchmark::State& state) {
  const Client& client = PublishedClient();
  if (client.paths.empty()) return state.SkipWithError("publishing failed");
  if (!Server().Running()) return state.SkipWithError("php -S did not start");
  const fs::path game = Scratch("game"), output = Scratch("update-run.out");
  for (auto _ : state) {
    state.PauseTiming();
    EmptyFolder(game);
    state.ResumeTiming();
    const DeliveryRun run = Deliver(game, output, {});
    state.PauseTiming();
    if (!run.whole) return state.SkipWithError("update-run failed or delivered the client in part");
    peak_megabytes = std::max(peak_megabytes, run.peak_megabytes);
    state.ResumeTiming();
  }
  fs::remove_all(game);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * StreamBytes());
  state.SetLabel("goal=<=1.1");
}

void BM_DeliveryBaseline(benchmark::State& state) {
  const Client& client = PublishedClient();
  if (client.paths.empty()) return state.SkipWithError("publishing failed");
  if (!Server().Running()) return state.SkipWithError("php -S did not start");
  const fs::path game = Scratch("baseline"), list = Scratch("baseline.list");
  {
    std::ofstream out(list);
    for (const std::string& path : client.paths) {
      out << Server().Address() << path << ".bz2 " << path << "\n";
    }
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(game);
    for (const std::string& path : client.paths)
      fs::create_directories((game / path).parent_path());
    state.ResumeTiming();
    const std::string command = "cd '" + game.string() + "' && xargs -P1 -n2 sh -c " +
                                "'curl -s \"$0\" | bzip2 -dc > \"$1\"' < '" + list.string() + "'";
    if (std::system(command.c_str()) != 0) return state.SkipWithError("curl or bzip2 failed");
  }
  if (FolderBytes(game) != client.bytes) state.SkipWithError("the unpacked client is not whole");
  fs::remove_all(game);
}

// The peak memory of the delivering process on its default four connections, measured in the
// ours rows above.
void BM_DeliveryPeakMemory(benchmark::State& state) {
  for (auto _ : state) {
  }
  state.counters["MB"] = peak_megabytes;
  state.SetLabel("goal=<100 MB");
}

// The peak memory of a delivery on one connection, where nothing is decoded beside the one
// stream being received.
void BM_DeliveryOneConnectionPeakMemory(benchmark::State& state) {
  if (PublishedClient().paths.empty()) return state.SkipWithError("publishing failed");
  if (!Server().Running()) return state.SkipWithError("php -S did not start");
  const fs::path game = Scratch("game-one"), output = Scratch("update-run-one.out");
  double peak = 0;
  for (auto _ : state) {
    EmptyFolder(game);
    const DeliveryRun run = Deliver(game, output, {"--connections", "1"});
    if (!run.whole) return state.SkipWithError("update-run failed or delivered the client in part");
    peak = std::max(peak, run.peak_megabytes);
  }
  fs::remove_all(game);
  state.counters["MB"] = peak;
  state.SetLabel("goal=<64 MB");
}

}  // namespace

BENCHMARK(BM_DeliveryOurs)
    ->Name("Delivery/ours")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DeliveryBaseline)
    ->Name("Delivery/baseline")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_DeliveryPeakMemory)->Name("Delivery/peak_memory/4_connections")->Iterations(1);
BENCHMARK(BM_DeliveryOneConnectionPeakMemory)
    ->Name("Delivery/peak_memory/1_connection")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  ServerSlot().reset();  // stopped before its folder goes
  fs::remove_all(Scratch(""));
  return 0;
}
