#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>

#include "norvax/middleware2/fastdds_subscriber.h"

namespace norvax::middleware2 {

// Owns the UDP-only participant of the real-time topics (commands, server states, float data).
// Destroy the endpoints of every node in the process before any node: Fast DDS 2.9 may
// still point at a destroyed participant's built-in readers when another participant's
// endpoint is deleted, and crash.
class RealtimeUdpNode {
 public:
  // Throws std::runtime_error when the participant cannot be created.
  RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                  const std::vector<std::string>& interface_whitelist);
  virtual ~RealtimeUdpNode();

  RealtimeUdpNode(const RealtimeUdpNode&) = delete;
  RealtimeUdpNode& operator=(const RealtimeUdpNode&) = delete;

  // A real-time (best-effort) subscriber calling back on every filtering_factor-th sample.
  template <typename PubSubT>
  std::shared_ptr<FastDDSSubscriber<PubSubT>> CreateSubscriber(
      const std::string& topic_name, const std::function<void()>& callback,
      typename PubSubT::type* message, unsigned int filtering_factor) const {
    auto subscriber = std::make_shared<FastDDSSubscriber<PubSubT>>(
        participant, topic_name, callback, message, filtering_factor);
    subscriber->InitRealtime();
    return subscriber;
  }

  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
};

}  // namespace norvax::middleware2
