#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include <fastdds/rtps/common/Guid.h>
#include <fastdds/rtps/common/InstanceHandle.h>

namespace norvax::middleware2 {

// The remote endpoints that some local endpoints (numbered from 0) are matched with, kept
// from their matched callbacks on Fast DDS threads, for a thread that waits until each local
// endpoint is matched with an endpoint of one given peer. A matched count cannot tell that:
// a peer that was killed stays matched until its lease ends.
class MatchedEndpoints {
 public:
  using Clock = std::chrono::steady_clock;
  using Guid = eprosima::fastrtps::rtps::GUID_t;

  explicit MatchedEndpoints(std::size_t locals) : remotes_(locals) {}

  MatchedEndpoints(const MatchedEndpoints&) = delete;
  MatchedEndpoints& operator=(const MatchedEndpoints&) = delete;

  // From a matched callback of local endpoint `local`: a positive change adds the remote
  // endpoint, a negative one removes it. Fast DDS 2.9 hands the callback its own status record,
  // whose change a caller reading the matched status at that moment resets to zero; a zero
  // change is therefore read from what is kept: an endpoint already known was lost, an
  // unknown one was matched. Never throws.
  void Update(std::size_t local, const eprosima::fastrtps::rtps::InstanceHandle_t& remote,
              std::int32_t count_change) noexcept {
    try {
      const Guid guid = eprosima::fastrtps::rtps::iHandle2GUID(remote);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (local >= remotes_.size()) {
          return;
        }
        auto& list = remotes_[local];
        const auto found = std::find(list.begin(), list.end(), guid);
        const bool matched = count_change > 0 || (count_change == 0 && found == list.end());
        if (matched && found == list.end()) {
          list.push_back(guid);
        } else if (!matched && found != list.end()) {
          list.erase(found);
        }
      }
      changed_.notify_all();
    } catch (...) {
      // Without memory for one more entry the wait runs into its deadline.
    }
  }

  // Waits until every local endpoint is matched with a remote one for which `accept(guid)`
  // holds, looked at under the lock after every change; false at the deadline or once
  // closed.
  template <typename Accept>
  bool WaitUntil(Accept accept, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return closed_ || AllMatched(accept); }) &&
           !closed_;
  }

  // Ends every wait, now and later, with false.
  void Close() noexcept {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // The remote endpoints local endpoint `local` is matched with now.
  std::vector<Guid> Remotes(std::size_t local) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return local < remotes_.size() ? remotes_[local] : std::vector<Guid>{};
  }

 private:
  template <typename Accept>
  bool AllMatched(Accept& accept) const {
    return std::all_of(remotes_.begin(), remotes_.end(), [&](const std::vector<Guid>& list) {
      return std::any_of(list.begin(), list.end(), [&](const Guid& guid) { return accept(guid); });
    });
  }

  mutable std::mutex mutex_;  // remotes_, closed_
  std::condition_variable changed_;
  std::vector<std::vector<Guid>> remotes_;
  bool closed_ = false;
};

}  // namespace norvax::middleware2
