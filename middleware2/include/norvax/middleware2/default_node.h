#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include "norvax/middleware2/fastdds_subscriber.h"

namespace norvax::middleware2 {

// Owns the participant of the reliable services (heartbeat, request-reply, robot log).
// Destroy the endpoints of every node in the process before any node: Fast DDS 2.9 may
// still point at a destroyed participant's built-in readers when another participant's
// endpoint is deleted, and crash.
class DefaultNode {
 public:
  // shm_segment_size 0 leaves the shared-memory transport out. Throws std::runtime_error
  // when the participant cannot be created.
  DefaultNode(const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
              const std::vector<std::string>& interface_whitelist);
  virtual ~DefaultNode();

  DefaultNode(const DefaultNode&) = delete;
  DefaultNode& operator=(const DefaultNode&) = delete;

  // A reliable subscriber (filtering factor 1) with the given history depth.
  template <typename PubSubT>
  std::shared_ptr<FastDDSSubscriber<PubSubT>> CreateSubscriber(
      const std::string& topic_name, const std::function<void()>& callback,
      typename PubSubT::type* message, int history_depth) const {
    auto subscriber =
        std::make_shared<FastDDSSubscriber<PubSubT>>(participant, topic_name, callback, message, 1);
    subscriber->Init(history_depth);
    return subscriber;
  }

  // Calls `callback` with the topic of every writer that another participant announces: at
  // once for those discovered so far, then from a Fast DDS thread as they come. The callback
  // must not throw; it replaces an earlier one.
  void OnRemoteWriter(std::function<void(const std::string& topic)> callback);

  // The socket receive buffer the participant asks for, in bytes. A reliable reader here may
  // get a burst of long samples (robot log lines of up to 64 KiB and more) faster than its
  // listener takes them; the system's default buffer (about 200 KiB on Linux) then drops
  // datagrams, and the writer may no longer hold them when the reader asks again. The system
  // may grant less (Linux: at most net.core.rmem_max).
  static constexpr std::uint32_t kReceiveBufferSize = 4 * 1024 * 1024;
  // The most remote writers kept for a callback set later; discovery of more still calls it.
  static constexpr std::size_t kMaxRemoteWriters = 256;
  // The remote writers kept now: those discovered and neither removed nor gone with their
  // participant, at most kMaxRemoteWriters.
  std::size_t RemoteWriterCount() const;

 private:
  class DiscoveryListener;
  // Before the participant: it listens from the participant's first moment.
  std::unique_ptr<DiscoveryListener> discovery_;

 public:
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace norvax::middleware2
