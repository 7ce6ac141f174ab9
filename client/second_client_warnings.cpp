/*
 * Keeps the warnings about other writers on this robot's request topics to at most one per topic
 * per interval. The constructor fixes the set of watched topics, each starting with no warning and
 * no count. `Appeared` is called as each remote writer shows up: it returns the first warning at
 * once, then counts later writers and returns the count once the interval has passed. `Due`
 * reports counts left over when no further writer arrives to trigger them. Both share the topic
 * map under one mutex.
 */
#include "second_client_warnings.h"

#include <utility>

#include "client_tables.h"
#include "operation.h"

namespace norvax::qmo_client {

namespace {
// Appended to both warning texts; the leading "; " makes it follow either the closing bracket or
// the count sentence.
const char kConsequence[] =
    "; replies do not say which request they answer, so each client may take the other's "
    "replies. Use one client per robot at a time";
}  // namespace

SecondClientWarnings::SecondClientWarnings(std::vector<std::string> request_topics,
                                           Clock::duration interval)
    : interval_(interval) {
  // Only these topics are watched; a repeated name keeps its first entry, so it shares one state.
  for (std::string& topic : request_topics) topics_.emplace(std::move(topic), TopicState{});
}

std::optional<std::string> SecondClientWarnings::Appeared(const std::string& topic,
                                                          Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = topics_.find(topic);
  // Writers on topics not given to the constructor are ignored.
  if (it == topics_.end()) return std::nullopt;
  TopicState& state = it->second;
  if (!state.last_warning) {
    state.last_warning = now;
    return FirstWarning(topic);
  }
  // Counted before the interval check, so the appearance that ends the interval is included: with
  // a 10 s interval and a warning at 0 s, writers at 3 s and 12 s give nothing, then "2 other
  // writers".
  ++state.untold;
  if (now - *state.last_warning < interval_) return std::nullopt;
  const std::uint64_t others = state.untold;
  state.untold = 0;
  state.last_warning = now;
  return LaterWarning(topic, others);
}

std::vector<std::string> SecondClientWarnings::Due(Clock::time_point now) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [topic, state] : topics_) {
    // `untold` becomes nonzero only after `Appeared` has set `last_warning`, so the optional holds
    // a value whenever it is read here.
    if (state.untold == 0 || now - *state.last_warning < interval_) continue;
    out.push_back(LaterWarning(topic, state.untold));
    state.untold = 0;
    state.last_warning = now;
  }
  return out;
}

std::string SecondClientWarnings::FirstWarning(const std::string& topic) {
  return Operation("Robot").Text("Another client sends requests to this robot on topic [" + topic +
                                 "]" + kConsequence);
}

std::string SecondClientWarnings::LaterWarning(const std::string& topic, std::uint64_t others) {
  return Operation("Robot").Text("Other clients send requests to this robot on topic [" + topic +
                                 "]: " + std::to_string(others) +
                                 (others == 1 ? " other writer" : " other writers") +
                                 " appeared since the last warning" + kConsequence);
}

std::shared_ptr<SecondClientWarnings> MakeClientWarnings(const std::string& topic_suffix) {
  // `Appeared` matches names exactly, so callers must pass topics in this "rt/" and "_request"
  // form.
  return std::make_shared<SecondClientWarnings>(
      std::vector<std::string>{"rt/" + kOperationsRpcTopicBase + topic_suffix + "_request",
                               "rt/" + kStringDataTopicBase + topic_suffix + "_request"},
      SecondClientWarnings::kInterval);
}

}  // namespace norvax::qmo_client
