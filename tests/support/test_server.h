#pragma once

// Starts tests/support/http_test_server.py on 127.0.0.1 for the life of the object (native
// tests only): routes as JSON, optionally HTTPS with a CA made for this server.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

class TestServer {
 public:
  enum class Scheme { Http, Https };

  explicit TestServer(const std::string& routes_json, Scheme scheme = Scheme::Http)
      : folder_(MakeFolder()), scheme_(scheme) {
    std::ofstream(folder_ / "routes.json") << routes_json;
    Spawn();
  }

  ~TestServer() {
    if (to_server_ >= 0) close(to_server_);  // the server ends when its stdin closes
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:PORT/" or "https://localhost:PORT/" (the name the certificate carries).
  std::string BaseUrl() const {
    return scheme_ == Scheme::Https ? "https://localhost:" + std::to_string(port_) + "/"
                                    : "http://127.0.0.1:" + std::to_string(port_) + "/";
  }
  std::string CaFile() const { return (folder_ / "tls" / "ca.pem").string(); }

  // The request log, one JSON object per line, in arrival order.
  std::vector<std::string> Requests() const {
    std::vector<std::string> lines;
    std::ifstream log(folder_ / "requests.log");
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }

 private:
  static std::filesystem::path MakeFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "launcher-server-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
  }

  void Spawn() {
    const std::string script =
        std::string(LAUNCHER_SOURCE_DIR) + "/tests/support/http_test_server.py";
    std::vector<std::string> args = {"/usr/bin/python3",
                                     script,
                                     "--routes",
                                     (folder_ / "routes.json").string(),
                                     "--log",
                                     (folder_ / "requests.log").string()};
    if (scheme_ == Scheme::Https) {
      args.push_back("--tls-dir");
      args.push_back((folder_ / "tls").string());
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in_pipe[2], out_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
    posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_server_ = in_pipe[1];
    if (spawned != 0) throw std::runtime_error("could not start the test server");

    FILE* from_server = fdopen(out_pipe[0], "r");
    char line[64] = {};
    const bool read = fgets(line, sizeof line, from_server) != nullptr;
    fclose(from_server);
    if (!read || std::sscanf(line, "PORT %d", &port_) != 1) {
      throw std::runtime_error("the test server did not report its port");
    }
  }

  std::filesystem::path folder_;
  Scheme scheme_;
  pid_t pid_ = -1;
  int to_server_ = -1;
  int port_ = 0;
};
