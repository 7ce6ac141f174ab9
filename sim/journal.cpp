/*
 * Records received messages as numbered entries in a bounded deque, while exact counters per kind
 * and per "kind:id" keep counting past the bound. Motion commands also track their sequence
 * numbers within a run, so gaps count as lost and late arrivals as reordered. Every query first
 * validates its filter outside the lock, then reads under the mutex. Add and CountHeartbeat notify
 * the condition variable after releasing the lock, which wakes WaitFor to re-check its count.
 */
#include "journal.h"

#include <stdexcept>

namespace norvax::sim {

void Journal::Add(const std::string& kind, int id, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++total_;
    ++counts_[kind];
    // A negative id is counted only under its kind.
    if (id >= 0) ++counts_[kind + ":" + std::to_string(id)];
    entries_.push_back(Entry{next_seq_++, kind, id, text});
    // With a bound of 0, each entry is dropped at once but still counted.
    if (entries_.size() > max_lines_) {
      entries_.pop_front();
      ++dropped_;
    }
  }
  changed_.notify_all();
}

void Journal::AddMotion(const MotionRun& run, uint64_t seq, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A new run forgets the highest number seen, so numbering that restarts from 1 after a mode
    // switch is not counted as reordered.
    if (!(run == motion_run_)) {
      motion_run_ = run;
      last_motion_seq_ = 0;
    }
    if (last_motion_seq_ == 0 || seq > last_motion_seq_) {
      // With 3 seen last, seq 7 adds 3 lost (4, 5, 6); a later 5 then counts as reordered and
      // lowers lost to 2. A repeat of the last number changes neither count.
      if (last_motion_seq_ != 0) motion_stream_.lost += seq - last_motion_seq_ - 1;
      last_motion_seq_ = seq;
    } else if (seq < last_motion_seq_) {
      // Late: it was counted lost when a higher number overtook it.
      ++motion_stream_.reordered;
      if (motion_stream_.lost > 0) --motion_stream_.lost;
    }
  }
  Add("motion", -1, text);
}

Journal::StreamCounts Journal::MotionStream() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motion_stream_;
}

void Journal::CountHeartbeat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++heartbeats_;
  }
  changed_.notify_all();
}

void Journal::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.clear();
  counts_.clear();
  // next_seq_ is not reset, so entry numbers keep rising across Clear, and no waiter is notified.
  total_ = dropped_ = heartbeats_ = last_motion_seq_ = 0;
  motion_stream_ = StreamCounts{};
}

void Journal::CheckFilter(const std::string& filter) {
  if (filter == "all" || filter == "heartbeat" || filter == "motion" || filter == "gripper" ||
      filter == "rpc" || filter == "str") {
    return;
  }
  const std::size_t colon = filter.find(':');
  const std::string kind = filter.substr(0, colon);
  const std::string id = colon == std::string::npos ? "" : filter.substr(colon + 1);
  const bool digits =
      !id.empty() && id.size() < 10 && id.find_first_not_of("0123456789") == std::string::npos;
  // The id must be plain decimal: "07" fails because it is not what to_string(7) gives, and "rpc:"
  // fails for an empty id. The length limit keeps stoi from overflowing.
  if ((kind == "rpc" || kind == "str") && digits && std::to_string(std::stoi(id)) == id) return;
  throw std::invalid_argument("unknown filter: " + filter +
                              " (all, rpc, str, motion, gripper, rpc:<id>, str:<id>, heartbeat)");
}

bool Journal::Matches(const Entry& e, const std::string& filter) {
  if (filter == "all") return true;
  const std::size_t colon = filter.find(':');
  if (colon == std::string::npos) return e.kind == filter;
  return e.kind == filter.substr(0, colon) && std::to_string(e.id) == filter.substr(colon + 1);
}

std::size_t Journal::CountLocked(const std::string& filter) const {
  // Heartbeats are counted apart from the total and never become entries.
  if (filter == "heartbeat") return heartbeats_;
  if (filter == "all") return total_;
  const auto it = counts_.find(filter);
  return it == counts_.end() ? 0 : it->second;
}

std::vector<Journal::Entry> Journal::Entries(const std::string& filter) const {
  CheckFilter(filter);
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (const auto& e : entries_) {
    if (Matches(e, filter)) out.push_back(e);
  }
  return out;
}

std::size_t Journal::Count(const std::string& filter) const {
  CheckFilter(filter);
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(filter);
}

std::size_t Journal::WaitFor(const std::string& filter, std::size_t n,
                             std::chrono::milliseconds timeout) const {
  CheckFilter(filter);
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate guards against spurious wakeups. On timeout, the count returned may be below n,
  // and n of 0 returns at once.
  changed_.wait_for(lock, timeout, [&] { return CountLocked(filter) >= n; });
  return CountLocked(filter);
}

uint64_t Journal::Dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

}  // namespace norvax::sim
