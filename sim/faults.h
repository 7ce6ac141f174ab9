// Scripted misbehaviour of the request-reply services, per procedure.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace norvax::sim {

enum class FaultKind {
  kNoReply,    // the request is swallowed
  kDelay,      // the reply leaves `arg` ms late
  kFail,       // success false
  kWrongId,    // the reply carries procedure id `arg`
  kTwice,      // the reply is sent two times
  kMalformed,  // every container of the reply gets one extra element
  kEmpty,      // every container of the reply is emptied, success kept
  kCorrupt,    // an empty line joins the string container (primitive states)
  kIgnore,     // success, but the robot does nothing (a mode switch that never takes effect)
  // Device list only (rpc 40): names and flags that disagree.
  kExtraName,      // one more name, no flag for it
  kExtraValue,     // one more flag, no name for it
  kDuplicateName,  // the first name again at the end, with the opposite flag
};

// True for the kinds that make sense only for the device list (rpc 40).
bool IsDeviceListFault(FaultKind kind);

struct FaultRule {
  FaultKind kind;
  int64_t arg = 0;
  int remaining = 1;  // negative: for ever
};

class FaultTable {
 public:
  // `service` is "rpc" or "str".
  void Add(const std::string& service, int id, const FaultRule& rule);
  // The rule for the next request of that procedure, consumed by one use.
  std::optional<FaultRule> Take(const std::string& service, int id);
  void Clear();
  std::vector<std::string> Describe() const;

  static std::optional<FaultKind> ParseKind(const std::string& name);
  static std::string KindName(FaultKind kind);

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, int>, std::deque<FaultRule>> rules_;
};

}  // namespace norvax::sim
