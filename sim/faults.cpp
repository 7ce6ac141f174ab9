/*
 * Holds scripted fault rules per procedure, keyed by service name and id, each key holding a queue
 * of rules used front first. Take hands out the front rule and counts down its uses, removing it
 * when spent and the key when its queue empties. A rule with a negative count is never removed, so
 * rules queued behind it are never reached. Describe, ParseKind and KindName turn rules and kinds
 * to and from text through one name table.
 */
#include "faults.h"

namespace norvax::sim {
namespace {

const std::vector<std::pair<FaultKind, std::string>>& KindNames() {
  static const std::vector<std::pair<FaultKind, std::string>> kNames = {
      {FaultKind::kNoReply, "noreply"},
      {FaultKind::kDelay, "delay"},
      {FaultKind::kFail, "fail"},
      {FaultKind::kWrongId, "wrongid"},
      {FaultKind::kTwice, "twice"},
      {FaultKind::kMalformed, "malformed"},
      {FaultKind::kEmpty, "empty"},
      {FaultKind::kCorrupt, "corrupt"},
      {FaultKind::kIgnore, "ignore"},
      {FaultKind::kExtraName, "extraname"},
      {FaultKind::kExtraValue, "extravalue"},
      {FaultKind::kDuplicateName, "dupname"}};
  return kNames;
}

}  // namespace

bool IsDeviceListFault(FaultKind kind) {
  return kind == FaultKind::kExtraName || kind == FaultKind::kExtraValue ||
         kind == FaultKind::kDuplicateName;
}

void FaultTable::Add(const std::string& service, int id, const FaultRule& rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rules for the same key queue in the order they are added.
  rules_[{service, id}].push_back(rule);
}

std::optional<FaultRule> FaultTable::Take(const std::string& service, int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = rules_.find({service, id});
  if (it == rules_.end() || it->second.empty()) return std::nullopt;
  FaultRule& front = it->second.front();
  // The copy is taken before the count drops, so the caller sees the count as it was before this
  // use.
  const FaultRule taken = front;
  // Only a positive count is decremented. With remaining 2, the first Take leaves 1 and the second
  // removes the rule.
  if (front.remaining > 0 && --front.remaining == 0) it->second.pop_front();
  if (it->second.empty()) rules_.erase(it);
  return taken;
}

void FaultTable::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

std::vector<std::string> FaultTable::Describe() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [key, rules] : rules_) {
    for (const auto& r : rules) {
      // One line per rule, for example "rpc 40 * extraname 0" for a rule with no end.
      out.push_back(key.first + " " + std::to_string(key.second) + " " +
                    (r.remaining < 0 ? std::string("*") : std::to_string(r.remaining)) + " " +
                    KindName(r.kind) + " " + std::to_string(r.arg));
    }
  }
  return out;
}

std::optional<FaultKind> FaultTable::ParseKind(const std::string& name) {
  for (const auto& [kind, text] : KindNames()) {
    if (text == name) return kind;
  }
  return std::nullopt;
}

std::string FaultTable::KindName(FaultKind kind) {
  for (const auto& [k, text] : KindNames()) {
    if (k == kind) return text;
  }
  // "?" is returned for a kind missing from the name table.
  return "?";
}

}  // namespace norvax::sim
