/*
 * Gives tests tools for work that finishes asynchronously. WaitUntil is a polling wait, and
 * WaitForMatch uses it to wait until a Fast DDS writer or reader has a current match. ChildProcess
 * spawns a program, can capture its standard output through a pipe, and stops and reaps it on
 * destruction. ChildProcess::Wait polls waitpid through WaitUntil, Terminate builds on Wait, and
 * the destructor builds on Terminate. Output that has been read but not yet split into lines is
 * kept between calls, so each WaitForLine continues where the last one stopped.
 */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>

// Declared here so posix_spawn can hand the test's own environment to each child.
extern char** environ;

namespace norvax::middleware2::test_support {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};
constexpr unsigned int kDomain = 10;

// Polls `condition` until it holds or the deadline passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  // The condition is tested before the deadline, so one that already holds returns true even with
  // a zero timeout; a 5 ms sleep between tests means a change is seen up to about 5 ms late.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Uses current_count, so a reader that matched and then left before the poll does not count;
// discovery gets 10 seconds by default.
inline bool WaitForMatch(eprosima::fastdds::dds::DataWriter* writer,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil(
      [writer] {
        eprosima::fastdds::dds::PublicationMatchedStatus status;
        writer->get_publication_matched_status(status);
        return status.current_count > 0;
      },
      timeout);
}

inline bool WaitForMatch(eprosima::fastdds::dds::DataReader* reader,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  return WaitUntil(
      [reader] {
        eprosima::fastdds::dds::SubscriptionMatchedStatus status;
        reader->get_subscription_matched_status(status);
        return status.current_count > 0;
      },
      timeout);
}

// A child process of the test (it shares the test's network namespace). Terminated and
// reaped on destruction. Its standard output is kept for WaitForLine when `capture_output`.
class ChildProcess {
 public:
  // args must hold at least the program path. args[0] goes to posix_spawn unchanged, so it is used
  // as a path and not looked up in PATH, and it is also the child's argv[0].
  explicit ChildProcess(const std::vector<std::string>& args, bool capture_output = false) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out[2] = {-1, -1};
    if (capture_output) {
      // Both ends are close-on-exec so neither leaks into the child under its own number; the dup2
      // action gives the child a copy on standard output, and dup2 does not carry that flag over.
      if (pipe2(out, O_CLOEXEC) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        throw std::runtime_error("cannot open a pipe for " + args.front());
      }
      posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    }
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end at once; otherwise the read end would never reach end-of-file
    // after the child exits, and WaitForLine could only stop at its deadline.
    if (out[1] >= 0) {
      close(out[1]);
    }
    if (spawned != 0) {
      if (out[0] >= 0) {
        close(out[0]);
      }
      pid_ = -1;
      throw std::runtime_error("cannot spawn " + args.front());
    }
    output_ = out[0];
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (pid_ > 0) {
      Terminate();
    }
    if (output_ >= 0) {
      close(output_);
    }
  }

  // Reads the captured output until a line equal to `line` arrives; false when the output
  // ends or the deadline passes first.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_ >= 0) {
      // Buffered lines are checked before reading more, because one read can bring several lines;
      // each inspected line is dropped whether it matched or not, and lines after a match stay for
      // the next call.
      for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        // The whole line must equal `line`: with "ready", the buffered line "ready" matches but
        // "ready!" and "ready\r" do not.
        const bool found = pending_.compare(0, end, line) == 0 && end == line.size();
        pending_.erase(0, end + 1);
        if (found) {
          return true;
        }
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd ready{output_, POLLIN, 0};
      if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
        return false;
      }
      char buffer[256];
      const ssize_t got = read(output_, buffer, sizeof buffer);
      // Zero means end-of-file, for example because the child exited; a last line without a
      // newline is never matched.
      if (got <= 0) {
        return false;
      }
      pending_.append(buffer, static_cast<size_t>(got));
    }
    return false;
  }

  // The exit code (128 + signal when killed), or -1 when it is still running at the deadline.
  int Wait(std::chrono::milliseconds timeout) {
    int result = -1;
    WaitUntil(
        [&] {
          int status = 0;
          // WNOHANG makes waitpid return 0 while the child still runs, so each poll returns at
          // once instead of blocking past the deadline.
          if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
          }
          pid_ = -1;
          // Without WUNTRACED the status is either an exit or a signal: exit(3) gives 3, death by
          // SIGTERM gives 128 + 15 = 143, and death by SIGKILL gives 137. Since real codes are
          // never negative, -1 can only mean a timeout.
          result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        },
        timeout);
    return result;
  }

  // Asks the child to stop, then kills it if it does not; returns its exit code.
  int Terminate() {
    if (pid_ <= 0) {
      return -1;
    }
    const pid_t pid = pid_;
    // The child may handle SIGTERM; SIGKILL, which it cannot catch, is sent only if the child is
    // still running after 10 seconds, so this can block for about 20 seconds in all.
    kill(pid, SIGTERM);
    int code = Wait(std::chrono::seconds(10));
    if (code == -1) {
      kill(pid, SIGKILL);
      code = Wait(std::chrono::seconds(10));
    }
    return code;
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  // Bytes read from output_ that have not yet been consumed as whole lines.
  std::string pending_;
};

}  // namespace norvax::middleware2::test_support
