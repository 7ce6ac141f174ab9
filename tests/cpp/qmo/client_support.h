#pragma once

#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace norvax::qmo_client::testing {

/// Captures what the process-wide default logger prints (level and text, without the
/// pattern) while it lives, so tests can wait for a log line instead of sleeping.
class LogCapture {
 public:
  struct Line {
    spdlog::level::level_enum level;
    std::string text;
  };

  LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    return sink_->lines;
  }

  int Count(spdlog::level::level_enum level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    return static_cast<int>(
        std::count_if(sink_->lines.begin(), sink_->lines.end(),
                      [&](const Line& l) { return l.level == level && l.text == text; }));
  }

  /// Lines at this level that start with the prefix.
  std::vector<std::string> WithPrefix(spdlog::level::level_enum level,
                                      const std::string& prefix) const {
    std::vector<std::string> out;
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    for (const auto& l : sink_->lines) {
      if (l.level == level && l.text.rfind(prefix, 0) == 0) {
        out.push_back(l.text);
      }
    }
    return out;
  }

  /// Waits until the line has been logged `count` times; false at the deadline.
  bool WaitFor(spdlog::level::level_enum level, const std::string& text,
               std::chrono::milliseconds timeout, int count = 1) const {
    std::unique_lock<std::mutex> lock(sink_->lines_mutex);
    return sink_->changed.wait_for(lock, timeout, [&] {
      return std::count_if(sink_->lines.begin(), sink_->lines.end(), [&](const Line& l) {
               return l.level == level && l.text == text;
             }) >= count;
    });
  }

  void Clear() {
    std::lock_guard<std::mutex> lock(sink_->lines_mutex);
    sink_->lines.clear();
  }

 private:
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    std::mutex lines_mutex;
    std::condition_variable changed;
    std::vector<Line> lines;

   protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
      {
        std::lock_guard<std::mutex> lock(lines_mutex);
        lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
      }
      changed.notify_all();
    }
    void flush_() override {}
  };

  std::shared_ptr<Sink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

/// Polls the predicate until it holds; false at the deadline.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

/// Number of threads of this process.
inline int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        ++n;
      }
    }
    closedir(dir);
  }
  return n;
}

/// Waits until the process has at most `limit` threads.
inline bool WaitForThreadCountAtMost(int limit, std::chrono::milliseconds timeout) {
  return WaitUntil([limit] { return ThreadCount() <= limit; }, timeout);
}

}  // namespace norvax::qmo_client::testing
