#include "journal.h"

namespace norvax::sim {

void Journal::Add(const std::string& kind, int id, const std::string& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(Entry{next_seq_++, kind, id, text});
  }
  changed_.notify_all();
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
  heartbeats_ = 0;
}

bool Journal::Matches(const Entry& e, const std::string& filter) {
  if (filter == "all") return true;
  const std::size_t colon = filter.find(':');
  if (colon == std::string::npos) return e.kind == filter;
  return e.kind == filter.substr(0, colon) && std::to_string(e.id) == filter.substr(colon + 1);
}

std::size_t Journal::CountLocked(const std::string& filter) const {
  if (filter == "heartbeat") return heartbeats_;
  std::size_t n = 0;
  for (const auto& e : entries_) n += Matches(e, filter) ? 1 : 0;
  return n;
}

std::vector<Journal::Entry> Journal::Entries(const std::string& filter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (const auto& e : entries_) {
    if (Matches(e, filter)) out.push_back(e);
  }
  return out;
}

std::size_t Journal::Count(const std::string& filter) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(filter);
}

std::size_t Journal::WaitFor(const std::string& filter, std::size_t n,
                             std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return CountLocked(filter) >= n; });
  return CountLocked(filter);
}

}  // namespace norvax::sim
