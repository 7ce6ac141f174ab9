#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/subscriber/qos/SubscriberQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

#include "norvax/middleware2/qos_profiles.h"

namespace norvax::middleware2 {

// Copies each arriving sample into the owner's message and calls the owner back on every
// filtering_factor-th valid sample; or, when `take` is set, hands the reader to it and lets
// the owner take the samples. Runs on a Fast DDS thread and takes no lock.
template <typename PubSubT>
class FastDDSListener : public eprosima::fastdds::dds::DataReaderListener {
 public:
  using MessageType = typename PubSubT::type;

  ~FastDDSListener() override = default;

  void on_data_available(eprosima::fastdds::dds::DataReader* reader) override {
    // Nothing may escape onto the Fast DDS thread, not even from the owner's callback.
    // One notification can stand for several samples (a burst between two processes), so
    // take all there are: a sample left in the history would wait for the next arrival and
    // hand the owner stale data then.
    try {
      if (take) {
        take(reader);
        return;
      }
      while (message != nullptr && reader->take_next_sample(message, &sample_info) ==
                                       eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
        if (!sample_info.valid_data || !callback) {
          continue;
        }
        ++sample_count;
        if (sample_count % filtering_factor == 0) {
          callback();
        }
      }
    } catch (...) {
    }
  }

  void on_subscription_matched(
      eprosima::fastdds::dds::DataReader* /*reader*/,
      const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override {
    try {
      if (on_matched) {
        on_matched(status);
      }
    } catch (...) {
    }
  }

  MessageType* message = nullptr;
  eprosima::fastdds::dds::SampleInfo sample_info;
  std::function<void()> callback;
  std::function<void(eprosima::fastdds::dds::DataReader*)> take;
  // Set before Init: the writers this reader matches and loses.
  std::function<void(const eprosima::fastdds::dds::SubscriptionMatchedStatus&)> on_matched;
  unsigned int filtering_factor = 1;
  uint64_t sample_count = 0;
};

// One topic with one data reader whose listener fills the owner's message.
template <typename PubSubT>
class FastDDSSubscriber {
 public:
  using MessageType = typename PubSubT::type;

  FastDDSSubscriber(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
                    std::function<void()> callback, MessageType* message,
                    unsigned int filtering_factor)
      : participant(participant), type_support(new PubSubT()) {
    if (message == nullptr) {
      throw std::invalid_argument("Input param <message> is nullptr");
    }
    if (filtering_factor == 0) {
      throw std::out_of_range("Input param <filtering_factor> must be positive");
    }
    if (participant == nullptr) {
      throw std::invalid_argument("Input param <participant> is nullptr");
    }
    type_support.register_type(participant);
    topic_name = "rt/" + name;
    listener.callback = std::move(callback);
    listener.message = message;
    listener.filtering_factor = filtering_factor;
  }

  // The owner takes every sample itself from the reader handed to `take`, so that it keeps
  // no copy of samples it does not want.
  FastDDSSubscriber(eprosima::fastdds::dds::DomainParticipant* participant, const std::string& name,
                    std::function<void(eprosima::fastdds::dds::DataReader*)> take)
      : participant(participant), type_support(new PubSubT()) {
    if (!take) {
      throw std::invalid_argument("Input param <take> is empty");
    }
    if (participant == nullptr) {
      throw std::invalid_argument("Input param <participant> is nullptr");
    }
    type_support.register_type(participant);
    topic_name = "rt/" + name;
    listener.take = std::move(take);
  }

  FastDDSSubscriber(const FastDDSSubscriber&) = delete;
  FastDDSSubscriber& operator=(const FastDDSSubscriber&) = delete;

  virtual ~FastDDSSubscriber() {
    // Deleting the reader first stops deliveries before the listener goes away.
    if (reader != nullptr && subscriber != nullptr) {
      subscriber->delete_datareader(reader);
    }
    if (subscriber != nullptr) {
      participant->delete_subscriber(subscriber);
    }
    if (topic != nullptr) {
      participant->delete_topic(topic);
    }
  }

  // Reliable profile with the given history depth (raised to 1 when below 1).
  void Init(int depth) {
    CreateEntities([depth](eprosima::fastdds::dds::DataReaderQos& qos) {
      detail::ApplyReliableProfile(qos, depth);
    });
  }

  // Reliable profile whose payloads are freed once taken, for a type whose samples may be of
  // any size.
  void InitUnpooled(int depth) {
    CreateEntities([depth](eprosima::fastdds::dds::DataReaderQos& qos) {
      detail::ApplyReliableUnpooledProfile(qos, depth);
    });
  }

  // Real-time profile; `depth` samples wait for the listener (one by default), so a reader
  // that is descheduled for a moment loses none of a fast stream.
  void InitRealtime(int depth = 1) {
    CreateEntities([depth](eprosima::fastdds::dds::DataReaderQos& qos) {
      detail::ApplyRealtimeProfile(qos);
      if (depth > 1) {
        qos.history().depth = depth;
        qos.resource_limits().max_samples = depth;
        qos.resource_limits().max_samples_per_instance = depth;
        qos.resource_limits().allocated_samples = depth;
      }
    });
  }

  std::string topic_name;
  eprosima::fastdds::dds::DomainParticipant* participant = nullptr;
  eprosima::fastdds::dds::Subscriber* subscriber = nullptr;
  eprosima::fastdds::dds::Topic* topic = nullptr;
  eprosima::fastdds::dds::DataReader* reader = nullptr;
  eprosima::fastdds::dds::TypeSupport type_support;
  FastDDSListener<PubSubT> listener;

 private:
  template <typename ApplyProfile>
  void CreateEntities(ApplyProfile apply_profile) {
    using namespace eprosima::fastdds::dds;
    // A second initialisation would orphan the entities of the first.
    if (subscriber != nullptr) {
      throw std::logic_error("DDS subscriber is already initialised");
    }
    subscriber = participant->create_subscriber(SUBSCRIBER_QOS_DEFAULT, nullptr, StatusMask::all());
    if (subscriber == nullptr) {
      throw std::runtime_error("Failed to create DDS subscriber");
    }
    topic = participant->create_topic(topic_name, type_support.get_type_name(), TOPIC_QOS_DEFAULT,
                                      nullptr, StatusMask::all());
    if (topic == nullptr) {
      throw std::runtime_error("Failed to create DDS subscriber topic");
    }
    DataReaderQos qos = subscriber->get_default_datareader_qos();
    apply_profile(qos);
    reader = subscriber->create_datareader(topic, qos, &listener, StatusMask::all());
    if (reader == nullptr) {
      throw std::runtime_error("Failed to create DDS reader");
    }
  }
};

}  // namespace norvax::middleware2
