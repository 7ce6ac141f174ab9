#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

#include "norvax/middleware2/qos_profiles.h"

namespace norvax::middleware2 {

// Tells the owner of a writer about the readers it matches and loses, on a Fast DDS thread.
class FastDDSWriterListener : public eprosima::fastdds::dds::DataWriterListener {
 public:
  void on_publication_matched(
      eprosima::fastdds::dds::DataWriter* /*writer*/,
      const eprosima::fastdds::dds::PublicationMatchedStatus& status) override {
    // Nothing may escape onto the Fast DDS thread.
    try {
      if (on_matched) {
        on_matched(status);
      }
    } catch (...) {
    }
  }

  // Set before Init: the writer may match a reader as soon as it exists.
  std::function<void(const eprosima::fastdds::dds::PublicationMatchedStatus&)> on_matched;
};

// One topic with one data writer. The owner publishes with writer->write(&message).
template <typename PubSubT>
class FastDDSPublisher {
 public:
  using MessageType = typename PubSubT::type;

  FastDDSPublisher(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name)
      : participant(participant), type_support(new PubSubT()) {
    if (participant == nullptr) {
      throw std::invalid_argument("Input param <participant> is nullptr");
    }
    type_support.register_type(participant);
    topic_name = "rt/" + name;
  }

  FastDDSPublisher(const FastDDSPublisher&) = delete;
  FastDDSPublisher& operator=(const FastDDSPublisher&) = delete;

  virtual ~FastDDSPublisher() {
    // Writer, publisher, topic: Fast DDS refuses to delete a topic still in use.
    if (writer != nullptr && publisher != nullptr) {
      publisher->delete_datawriter(writer);
    }
    if (publisher != nullptr) {
      participant->delete_publisher(publisher);
    }
    if (topic != nullptr) {
      participant->delete_topic(topic);
    }
  }

  // Reliable profile with the given history depth (raised to 1 when below 1).
  void Init(int depth) {
    CreateEntities([depth](eprosima::fastdds::dds::DataWriterQos& qos) {
      detail::ApplyReliableProfile(qos, depth);
      qos.publish_mode().kind = eprosima::fastdds::dds::ASYNCHRONOUS_PUBLISH_MODE;
    });
  }

  // Reliable profile, published on the caller's thread: each sample is sent once before write
  // returns, so a burst longer than the history still goes out whole.
  void InitSynchronous(int depth) {
    CreateEntities([depth](eprosima::fastdds::dds::DataWriterQos& qos) {
      detail::ApplyReliableProfile(qos, depth);
      qos.publish_mode().kind = eprosima::fastdds::dds::SYNCHRONOUS_PUBLISH_MODE;
    });
  }

  // Real-time profile; synchronous publishing writes on the caller's thread.
  void InitRealtime(bool synchronous) {
    CreateEntities([synchronous](eprosima::fastdds::dds::DataWriterQos& qos) {
      detail::ApplyRealtimeProfile(qos);
      qos.publish_mode().kind = synchronous ? eprosima::fastdds::dds::SYNCHRONOUS_PUBLISH_MODE
                                            : eprosima::fastdds::dds::ASYNCHRONOUS_PUBLISH_MODE;
    });
  }

  std::string topic_name;
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
  eprosima::fastdds::dds::Publisher* publisher = nullptr;
  eprosima::fastdds::dds::Topic* topic = nullptr;
  eprosima::fastdds::dds::DataWriter* writer = nullptr;
  eprosima::fastdds::dds::TypeSupport type_support;
  FastDDSWriterListener listener;

 private:
  template <typename ApplyProfile>
  void CreateEntities(ApplyProfile apply_profile) {
    using namespace eprosima::fastdds::dds;
    // A second initialisation would orphan the entities of the first.
    if (publisher != nullptr) {
      throw std::logic_error("DDS publisher is already initialised");
    }
    publisher = participant->create_publisher(PUBLISHER_QOS_DEFAULT, nullptr, StatusMask::all());
    if (publisher == nullptr) {
      throw std::runtime_error("Failed to create DDS publisher");
    }
    topic = participant->create_topic(topic_name, type_support.get_type_name(), TOPIC_QOS_DEFAULT,
                                      nullptr, StatusMask::all());
    if (topic == nullptr) {
      throw std::runtime_error("Failed to create DDS publisher topic");
    }
    DataWriterQos qos = publisher->get_default_datawriter_qos();
    apply_profile(qos);
    writer = publisher->create_datawriter(topic, qos, &listener, StatusMask::all());
    if (writer == nullptr) {
      throw std::runtime_error("Failed to create DDS data writer");
    }
  }
};

}  // namespace norvax::middleware2
