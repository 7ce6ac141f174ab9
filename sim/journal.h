// What the stand-in controller received, in arrival order, for tests to inspect.
// The counts are exact for the whole run; only the latest lines are kept, so a
// command stream at 1 kHz can run for hours.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace norvax::sim {

class Journal {
 public:
  static constexpr std::size_t kDefaultMaxLines = 10000;

  struct Entry {
    uint64_t seq;
    std::string kind;  // "rpc", "str", "motion", "gripper"
    int id;            // procedure or request id, -1 for other kinds
    std::string text;  // one line, the fields of the message
  };

  explicit Journal(std::size_t max_lines = kDefaultMaxLines) : max_lines_(max_lines) {}

  void Add(const std::string& kind, int id, const std::string& text);
  // The run of motion commands a command belongs to. A client numbers its commands from 1
  // again after each mode switch, and every client starts its own numbering.
  struct MotionRun {
    std::array<uint8_t, 16> writer{};  // the command writer's identity
    uint64_t mode_switches = 0;        // mode-switch requests served before the command
    bool operator==(const MotionRun& o) const {
      return writer == o.writer && mode_switches == o.mode_switches;
    }
  };
  // A motion command with the client's sequence number: besides the entry, counts the
  // numbers skipped (lost) and those that came after a higher one (reordered) within its run.
  void AddMotion(const MotionRun& run, uint64_t seq, const std::string& text);
  void CountHeartbeat();
  void Clear();

  // Filter: "all", a kind, "rpc:<id>", "str:<id>", or "heartbeat" (a count only).
  // Any other filter throws std::invalid_argument, so a typo cannot read as zero.
  std::vector<Entry> Entries(const std::string& filter) const;
  std::size_t Count(const std::string& filter) const;
  // Waits until Count(filter) >= n or the deadline passes; returns the count seen last.
  std::size_t WaitFor(const std::string& filter, std::size_t n,
                      std::chrono::milliseconds timeout) const;
  // Lines dropped to keep the journal within its bound since the last Clear.
  uint64_t Dropped() const;
  struct StreamCounts {
    uint64_t lost = 0;       // sequence numbers skipped and not seen later
    uint64_t reordered = 0;  // commands that came after one with a higher number
  };
  StreamCounts MotionStream() const;

  static void CheckFilter(const std::string& filter);

 private:
  static bool Matches(const Entry& e, const std::string& filter);
  std::size_t CountLocked(const std::string& filter) const;

  const std::size_t max_lines_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Entry> entries_;
  std::map<std::string, uint64_t> counts_;  // by kind and by "kind:id"
  uint64_t total_ = 0;
  uint64_t dropped_ = 0;
  MotionRun motion_run_;
  uint64_t last_motion_seq_ = 0;  // highest seen in motion_run_, 0: none
  StreamCounts motion_stream_;
  uint64_t next_seq_ = 1;
  uint64_t heartbeats_ = 0;
};

}  // namespace norvax::sim
