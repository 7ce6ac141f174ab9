// What the stand-in controller received, in arrival order, for tests to inspect.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace norvax::sim {

class Journal {
 public:
  struct Entry {
    uint64_t seq;
    std::string kind;  // "rpc", "str", "motion", "gripper"
    int id;            // procedure or request id, -1 for other kinds
    std::string text;  // one line, the fields of the message
  };

  void Add(const std::string& kind, int id, const std::string& text);
  void CountHeartbeat();
  void Clear();

  // Filter: "all", a kind, "rpc:<id>", "str:<id>", or "heartbeat" (a count only).
  std::vector<Entry> Entries(const std::string& filter) const;
  std::size_t Count(const std::string& filter) const;
  // Waits until Count(filter) >= n or the deadline passes; returns the count seen last.
  std::size_t WaitFor(const std::string& filter, std::size_t n,
                      std::chrono::milliseconds timeout) const;

 private:
  static bool Matches(const Entry& e, const std::string& filter);
  std::size_t CountLocked(const std::string& filter) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Entry> entries_;
  uint64_t next_seq_ = 1;
  uint64_t heartbeats_ = 0;
};

}  // namespace norvax::sim
