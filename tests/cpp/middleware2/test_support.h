#pragma once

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

extern char** environ;

namespace norvax::middleware2::test_support {

inline const std::vector<std::string> kLoopback{"127.0.0.1"};
constexpr unsigned int kDomain = 10;

// Polls `condition` until it holds or the deadline passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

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
// reaped on destruction.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot spawn " + args.front());
    }
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (pid_ > 0) {
      Terminate();
    }
  }

  // The exit code (128 + signal when killed), or -1 when it is still running at the deadline.
  int Wait(std::chrono::milliseconds timeout) {
    int result = -1;
    WaitUntil(
        [&] {
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) != pid_) {
            return false;
          }
          pid_ = -1;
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
};

}  // namespace norvax::middleware2::test_support
