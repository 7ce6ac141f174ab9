#pragma once

#include <cxxabi.h>
#include <dirent.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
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

/// The readable name of a type.
inline std::string TypeName(const std::type_index& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  const std::string out = status == 0 ? name : type.name();
  std::free(name);
  return out;
}

/// Runs fn, expects an exception of exactly this type (not a subclass) and returns its text.
template <typename Fn>
std::string ThrownTextOf(const std::type_index& type, Fn&& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    EXPECT_TRUE(std::type_index(typeid(e)) == type)
        << "thrown: " << TypeName(typeid(e)) << ", expected: " << TypeName(type) << ": "
        << e.what();
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

/// Runs fn, expects an exception of exactly type E (a subclass of E fails) and returns its
/// text.
template <typename E, typename Fn>
std::string ThrownText(Fn&& fn) {
  return ThrownTextOf(typeid(E), std::forward<Fn>(fn));
}

/// The value of `key=` in a journal entry of the stand-in controller: a bracketed list whole,
/// anything else up to the next space.
inline std::string JournalField(const std::string& entry, const std::string& key) {
  const std::size_t at = (" " + entry).find(" " + key + "=");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no field " << key << " in: " << entry;
    return {};
  }
  const std::size_t begin = at + key.size() + 1;
  const std::size_t end = entry.find(entry[begin] == '[' ? ']' : ' ', begin);
  return entry.substr(begin, end == std::string::npos ? end : end - begin + (entry[begin] == '['));
}

/// The numbers of a journal list such as "[0.5 -1 2]".
inline std::vector<double> JournalNumbers(const std::string& entry, const std::string& key) {
  const std::string text = JournalField(entry, key);
  std::vector<double> out;
  if (text.empty() || text.front() != '[') {
    // A missing field has already failed; another value is no list.
    if (!text.empty()) {
      ADD_FAILURE() << "field " << key << " is no list in: " << entry;
    }
    return out;
  }
  const char* p = text.c_str() + 1;
  char* end = nullptr;
  for (double v = std::strtod(p, &end); end != p; v = std::strtod(p, &end)) {
    out.push_back(v);
    p = end;
  }
  return out;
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

/// The long string argument of an operations entry of the journal, without its quotes (for
/// texts that need no escapes).
inline std::string JournalLongArg(const std::string& entry) {
  const std::string open = " long=\"";
  const std::size_t start = entry.find(open) + open.size();
  const std::size_t end = entry.rfind("\" tool=\"");
  return entry.substr(start, end - start);
}

}  // namespace norvax::qmo_client::testing
