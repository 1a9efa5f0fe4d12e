#pragma once

// PHP's built-in server with server/range_router.php on 127.0.0.1, serving a folder for the life
// of the object (native tests only): ranges of the .bz2 streams and of the store's files.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

class PhpRangeServer {
 public:
  // Without the router the built-in server answers every range with the whole file.
  enum class Ranges { Router, None };

  explicit PhpRangeServer(const std::string& folder, Ranges ranges = Ranges::Router)
      : port_(FreePort()) {
    std::vector<std::string> args = {"/usr/bin/php", "-S", "127.0.0.1:" + std::to_string(port_),
                                     "-t", folder};
    if (ranges == Ranges::Router) {
      args.push_back(std::string(LAUNCHER_SOURCE_DIR) + "/server/range_router.php");
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Its log of every request would only fill the test's output.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("could not start php -S");
    WaitUntilListening();
  }
  ~PhpRangeServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  PhpRangeServer(const PhpRangeServer&) = delete;
  PhpRangeServer& operator=(const PhpRangeServer&) = delete;

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
  }

  // A port of 127.0.0.1 that the system just gave out and nobody holds.
  static int FreePort() {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (probe < 0 || bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    close(probe);
    return ntohs(address.sin_port);
  }

  void WaitUntilListening() const {
    for (int attempt = 0; attempt < 200; ++attempt) {
      const int probe = socket(AF_INET, SOCK_STREAM, 0);
      const sockaddr_in address = Loopback(port_);
      const bool listening =
          connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
      close(probe);
      if (listening) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    throw std::runtime_error("php -S did not start listening");
  }

  int port_;
  pid_t pid_ = -1;
};
