#pragma once
// Starts a Python fake peer from tests/e2e/fakes as a child process, reads the port it
// prints on its first output line, and stops it (by its own process id) when destroyed.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zu::testing {

inline std::string FakesDir() { return std::string(ZU_SOURCE_DIR) + "/tests/e2e/fakes"; }

class FakePeer {
 public:
  // Runs Debian's python3 on `script` (a file in the fakes folder) with `args`.
  FakePeer(const std::string& script, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {"/usr/bin/python3", FakesDir() + "/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> cargv;
      for (auto& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execv(cargv[0], cargv.data());
      _exit(127);
    }
    close(fds[1]);
    std::string line;
    pollfd pfd{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (poll(&pfd, 1, 15000) <= 0) break;
      char buf[64];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      Stop();
      throw std::runtime_error("fake peer " + script + " printed no port");
    }
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;
  ~FakePeer() { Stop(); }

  int Port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  pid_t pid_ = -1;
  int port_ = 0;
};

// scripted_http.py with a script of answers; Requests() reads what it recorded.
class ScriptedHttp {
 public:
  // `extra` adds options, e.g. {"--cert", PEM, "--key", PEM} for HTTPS.
  ScriptedHttp(const nlohmann::json& answers, const std::string& logPath, const std::vector<std::string>& extra = {})
      : log_(logPath), peer_("scripted_http.py", Args(answers, logPath, extra)) {}
  int Port() const { return peer_.Port(); }
  std::string Url() const { return peer_.Url(); }
  std::string HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(peer_.Port()); }
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }

 private:
  static std::vector<std::string> Args(const nlohmann::json& answers, const std::string& logPath,
                                       const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--script", nlohmann::json{{"responses", answers}}.dump(), "--log", logPath};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::string log_;
  FakePeer peer_;
};

}  // namespace zu::testing
