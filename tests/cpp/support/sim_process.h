// Runs norvax-robot-sim as a child process in the caller's network namespace and
// talks to its control interface over pipes. The executable is taken from the
// environment variable NORVAX_SIM_EXE, else from the compile definition of the same name.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace norvax::testing {

class SimProcess {
 public:
  struct Reply {
    bool ok = false;
    std::string value;               // text after "ok " or "err "
    std::vector<std::string> lines;  // data lines without their "= " prefix
  };

  // Starts the controller for `serial` and waits for its "ready" line.
  explicit SimProcess(const std::string& serial, std::vector<std::string> extra_args = {},
                      std::chrono::milliseconds ready_timeout = std::chrono::seconds(20)) {
    std::vector<std::string> args = {Executable(), "--serial", serial, "--whitelist", "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    // A child that died must not take the test process down with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      dup2(to_child[0], STDIN_FILENO);
      dup2(from_child[1], STDOUT_FILENO);
      close(to_child[0]);
      close(to_child[1]);
      close(from_child[0]);
      close(from_child[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    in_ = to_child[1];
    out_ = from_child[0];
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + ready_timeout;
    while (ReadLine(line, deadline)) {
      if (line == "ready") return;
    }
    Kill();
    close(in_);
    close(out_);
    throw std::runtime_error("norvax-robot-sim did not become ready: " + args[0]);
  }

  // A controller that does not stop cleanly (a sanitizer report, a crash, a hang) fails
  // the test process: its output alone would not.
  ~SimProcess() {
    if (pid_ <= 0) return;
    const int status = Stop();
    if (status != 0) {
      std::fflush(stdout);
      std::fprintf(stderr, "norvax-robot-sim did not stop cleanly: %s\n",
                   status > 0 ? ("exit status " + std::to_string(status)).c_str()
                              : ("signal " + std::to_string(-status)).c_str());
      std::_Exit(1);
    }
  }

  // Asks the controller to quit and reaps it: its exit status, minus the signal that
  // ended it, or -SIGKILL when it had to be killed after 10 s.
  int Stop() {
    if (pid_ <= 0) return 0;
    const std::string quit = "quit\n";
    if (write(in_, quit.data(), quit.size()) < 0) {
      // Already gone; reaped below.
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    int result = 0;
    while (true) {
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        result = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
        break;
      }
      if (done < 0) break;  // reaped elsewhere: nothing left to tell
      if (std::chrono::steady_clock::now() > deadline) {
        Kill();
        result = -SIGKILL;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    close(in_);
    close(out_);
    return result;
  }

  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Sends one command line and reads its reply (a failed command is not an exception).
  Reply Send(const std::string& command,
             std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    const std::string text = command + "\n";
    if (write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("cannot write to norvax-robot-sim");
    }
    Reply reply;
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (ReadLine(line, deadline)) {
      if (line.rfind("= ", 0) == 0) {
        reply.lines.push_back(line.substr(2));
      } else if (line == "ok" || line.rfind("ok ", 0) == 0) {
        reply.ok = true;
        reply.value = line.size() > 3 ? line.substr(3) : "";
        return reply;
      } else if (line.rfind("err", 0) == 0) {
        reply.value = line.size() > 4 ? line.substr(4) : "";
        return reply;
      }
    }
    throw std::runtime_error("no reply from norvax-robot-sim to: " + command);
  }

  // Sends a command that must succeed; returns its reply.
  Reply Must(const std::string& command) {
    Reply r = Send(command);
    if (!r.ok) throw std::runtime_error("sim refused [" + command + "]: " + r.value);
    return r;
  }

  // Fluent helpers over the command language.
  SimProcess& Set(const std::string& what_and_values) {
    Must("set " + what_and_values);
    return *this;
  }
  SimProcess& Fault(const std::string& service, int id, const std::string& count,
                    const std::string& kind, const std::string& arg = "") {
    Must("fault " + service + " " + std::to_string(id) + " " + count + " " + kind +
         (arg.empty() ? "" : " " + arg));
    return *this;
  }
  SimProcess& ClearJournal() {
    Must("journal clear");
    return *this;
  }
  // Journal lines "<seq> <kind> <fields>" matching the filter ("all", "rpc", "rpc:7", ...).
  std::vector<std::string> Journal(const std::string& filter = "all") {
    return Must("journal " + filter).lines;
  }
  // True when at least n entries match before the timeout.
  bool WaitFor(const std::string& filter, std::size_t n,
               std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    return Send("wait " + filter + " " + std::to_string(n) + " " + std::to_string(timeout.count()))
        .ok;
  }
  std::size_t Count(const std::string& filter) { return std::stoul(Must("count " + filter).value); }

  pid_t pid() const { return pid_; }

 private:
  static std::string Executable() {
    if (const char* env = std::getenv("NORVAX_SIM_EXE"); env != nullptr && *env != '\0') {
      return env;
    }
#ifdef NORVAX_SIM_EXE
    return NORVAX_SIM_EXE;
#else
    throw std::runtime_error("set NORVAX_SIM_EXE to the norvax-robot-sim executable");
#endif
  }

  bool ReadLine(std::string& line, std::chrono::steady_clock::time_point deadline) {
    while (true) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

}  // namespace norvax::testing
