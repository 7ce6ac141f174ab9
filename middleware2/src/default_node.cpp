#include "norvax/middleware2/default_node.h"

#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fastdds/rtps/builtin/data/ParticipantProxyData.h>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>

#include "participant_factory.h"

namespace norvax::middleware2 {

// Keeps the remote writers discovery has reported, so that a callback set later hears of
// them too. A writer leaves the table when discovery removes it or its participant goes, and
// the table holds at most kMaxRemoteWriters: a writer beyond that is still passed on, not kept.
class DefaultNode::DiscoveryListener : public eprosima::fastdds::dds::DomainParticipantListener {
 public:
  void on_participant_discovery(
      eprosima::fastdds::dds::DomainParticipant* participant,
      eprosima::fastrtps::rtps::ParticipantDiscoveryInfo&& info) override {
    using Status = eprosima::fastrtps::rtps::ParticipantDiscoveryInfo::DISCOVERY_STATUS;
    static_cast<void>(participant);
    // Runs on a Fast DDS thread: nothing escapes.
    try {
      if (info.status != Status::REMOVED_PARTICIPANT &&
          info.status != Status::DROPPED_PARTICIPANT) {
        return;
      }
      const auto& prefix = info.info.m_guid.guidPrefix;
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = writers_.begin(); it != writers_.end();) {
        it = it->first.guidPrefix == prefix ? writers_.erase(it) : std::next(it);
      }
    } catch (...) {
    }
  }

  void on_publisher_discovery(eprosima::fastdds::dds::DomainParticipant* participant,
                              eprosima::fastrtps::rtps::WriterDiscoveryInfo&& info) override {
    using Status = eprosima::fastrtps::rtps::WriterDiscoveryInfo::DISCOVERY_STATUS;
    // Runs on a Fast DDS thread: nothing escapes.
    try {
      if (participant != nullptr && participant->guid().guidPrefix == info.info.guid().guidPrefix) {
        return;  // one of this participant's own writers
      }
      std::function<void(const std::string&)> callback;
      std::string topic = info.info.topicName().to_string();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (info.status == Status::DISCOVERED_WRITER) {
          if (writers_.count(info.info.guid()) != 0) return;
          if (writers_.size() < kMaxRemoteWriters) writers_.emplace(info.info.guid(), topic);
          callback = callback_;
        } else if (info.status == Status::REMOVED_WRITER) {
          writers_.erase(info.info.guid());
        }
      }
      if (callback) callback(topic);
    } catch (...) {
    }
  }

  void SetCallback(std::function<void(const std::string&)> callback) {
    std::vector<std::string> known;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      callback_ = callback;
      for (const auto& writer : writers_) known.push_back(writer.second);
    }
    if (callback) {
      for (const auto& topic : known) callback(topic);
    }
  }

  std::size_t Size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return writers_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::map<eprosima::fastrtps::rtps::GUID_t, std::string> writers_;
  std::function<void(const std::string&)> callback_;
};

DefaultNode::DefaultNode(const std::string& name, unsigned int shm_segment_size,
                         unsigned int domain_id,
                         const std::vector<std::string>& interface_whitelist)
    : discovery_(std::make_unique<DiscoveryListener>()),
      participant(detail::CreateParticipant(name, shm_segment_size, domain_id, interface_whitelist,
                                            discovery_.get(), kReceiveBufferSize)) {}

DefaultNode::~DefaultNode() {
  // The listener outlives the participant: it is a member, destroyed after this body.
  detail::DeleteParticipant(participant);
}

std::size_t DefaultNode::RemoteWriterCount() const {
  return discovery_->Size();
}

void DefaultNode::OnRemoteWriter(std::function<void(const std::string& topic)> callback) {
  discovery_->SetCallback(std::move(callback));
}

}  // namespace norvax::middleware2
