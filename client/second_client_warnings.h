#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace norvax::qmo_client {

/// The warnings of other writers on this robot's request topics: at most one per topic in any
/// interval. The first writer on a topic is warned of at once; those that appear within the
/// interval after a warning are counted, and the count is told by the next warning once the
/// interval has passed (when another writer appears or when `Due` is asked). Thread-safe.
class SecondClientWarnings {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kInterval = std::chrono::seconds(10);

  SecondClientWarnings(std::vector<std::string> request_topics, Clock::duration interval);

  /// A remote writer appeared on `topic` at `now`: the warning to log, if one is due.
  std::optional<std::string> Appeared(const std::string& topic, Clock::time_point now);
  /// The warnings of writers not told yet whose topics' intervals have passed by `now`.
  std::vector<std::string> Due(Clock::time_point now);

  /// The text of the first warning of a topic.
  static std::string FirstWarning(const std::string& topic);
  /// The text that tells of `others` writers that appeared since the last warning.
  static std::string LaterWarning(const std::string& topic, std::uint64_t others);

 private:
  struct TopicState {
    std::optional<Clock::time_point> last_warning;
    std::uint64_t untold = 0;
  };

  Clock::duration interval_;
  std::mutex mutex_;
  std::map<std::string, TopicState> topics_;
};

/// The warnings the client keeps for the robot whose topics end in `topic_suffix`: of its two
/// request topics, with the interval kInterval.
std::shared_ptr<SecondClientWarnings> MakeClientWarnings(const std::string& topic_suffix);

}  // namespace norvax::qmo_client
