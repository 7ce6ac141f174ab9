/*
 * Checks how FastDDSPublisher, FastDDSSubscriber and the two node types set up Fast DDS endpoints.
 * The QoS is read back from the created writers and readers: a reliable profile whose limits
 * follow the requested depth, and a best-effort realtime profile with fixed limits. Further tests
 * cover the "rt/" topic prefix and the order of the constructor's argument checks. Others cover
 * the state a failed Init leaves and its removal on destruction, the filtering factor that passes
 * only every n-th sample to the callback, and a callback that throws. Each test builds its own
 * nodes on the test domain over loopback.
 */
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "middleware2/test_support.h"
#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/fastdds_publisher.h"
#include "norvax/middleware2/fastdds_subscriber.h"
#include "norvax/middleware2/realtime_udp_node.h"
#include "qmo_msgs/msg/rpc_request.h"
#include "std_msgs/msg/bool.h"

namespace norvax::middleware2 {
namespace {

using namespace eprosima::fastdds::dds;
using namespace std::chrono_literals;
using qmo_msgs::msg::RPCRequest;
using qmo_msgs::msg::RPCRequestPubSubType;
using std_msgs::msg::BoolPubSubType;
using test_support::kDomain;
using test_support::kLoopback;

// History memory policy that every profile checked here must carry.
constexpr auto kMemoryPolicy = eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;

// Each test gets a participant and a Bool sample that subscribers take into; the endpoints are
// locals of the test body, so they are destroyed before these members.
class EndpointTest : public ::testing::Test {
 protected:
  DefaultNode node_{"norvax_test_endpoints", 0, kDomain, kLoopback};
  std_msgs::msg::Bool message_;
};

// Members of the profile table that writers and readers share.
struct ExpectedLimits {
  // Expected history depth; the other three are the expected resource limits of the same name.
  int32_t depth;
  int32_t max_samples;
  int32_t per_instance;
  int32_t allocated;
};

// Checks what both profiles share: volatile durability, keep-last history, the given limits, one
// extra sample and the preallocated-with-realloc memory policy.
template <typename QosT>
void ExpectCommonProfile(const QosT& qos, ReliabilityQosPolicyKind reliability,
                         const ExpectedLimits& limits) {
  EXPECT_EQ(qos.reliability().kind, reliability);
  EXPECT_EQ(qos.durability().kind, VOLATILE_DURABILITY_QOS);
  EXPECT_EQ(qos.history().kind, KEEP_LAST_HISTORY_QOS);
  EXPECT_EQ(qos.history().depth, limits.depth);
  EXPECT_EQ(qos.resource_limits().max_samples, limits.max_samples);
  EXPECT_EQ(qos.resource_limits().max_samples_per_instance, limits.per_instance);
  EXPECT_EQ(qos.resource_limits().allocated_samples, limits.allocated);
  EXPECT_EQ(qos.resource_limits().extra_samples, 1);
  EXPECT_EQ(qos.endpoint().history_memory_policy, kMemoryPolicy);
}

struct DepthCase {
  int depth;
  ExpectedLimits limits;
  // Gives gtest a readable label for the parameter in failure output.
  friend std::ostream& operator<<(std::ostream& out, const DepthCase& c) {
    return out << "depth " << c.depth;
  }
};

class ReliableProfileTest : public EndpointTest, public ::testing::WithParamInterface<DepthCase> {};

// The subscriber's last constructor argument is its filtering factor; the depth goes to Init.
TEST_P(ReliableProfileTest, WriterAndReaderCarryTheReliableProfile) {
  const auto& c = GetParam();
  FastDDSPublisher<BoolPubSubType> publisher(node_.participant, "reliable_writer");
  publisher.Init(c.depth);
  FastDDSSubscriber<BoolPubSubType> subscriber(
      node_.participant, "reliable_reader", [] {}, &message_, 1);
  subscriber.Init(c.depth);

  const DataWriterQos writer_qos = publisher.writer->get_qos();
  ExpectCommonProfile(writer_qos, RELIABLE_RELIABILITY_QOS, c.limits);
  // Reliable writers publish asynchronously.
  EXPECT_EQ(writer_qos.publish_mode().kind, ASYNCHRONOUS_PUBLISH_MODE);
  // Blocking time and instance limit stay at the publisher's defaults; the profile does not set
  // them.
  EXPECT_EQ(writer_qos.reliability().max_blocking_time,
            publisher.publisher->get_default_datawriter_qos().reliability().max_blocking_time);
  EXPECT_EQ(writer_qos.resource_limits().max_instances,
            publisher.publisher->get_default_datawriter_qos().resource_limits().max_instances);
  EXPECT_EQ(writer_qos.data_sharing().kind(), OFF);

  const DataReaderQos reader_qos = subscriber.reader->get_qos();
  ExpectCommonProfile(reader_qos, RELIABLE_RELIABILITY_QOS, c.limits);
  EXPECT_EQ(reader_qos.reliability().max_blocking_time,
            subscriber.subscriber->get_default_datareader_qos().reliability().max_blocking_time);
}

// The limits follow max(depth, 1). Depth 10 gives 100 samples in all, with 10 per instance and 10
// allocated. Depth 1 gives 10 in all. Depths 0 and -5 are raised to 1 and give the same as depth
// 1.
INSTANTIATE_TEST_SUITE_P(Depths, ReliableProfileTest,
                         ::testing::Values(DepthCase{10, {10, 100, 10, 10}},
                                           DepthCase{1, {1, 10, 1, 1}}, DepthCase{0, {1, 10, 1, 1}},
                                           DepthCase{-5, {1, 10, 1, 1}}),
                         [](const auto& info) {
                           const int depth = info.param.depth;
                           // A '-' is not allowed in a gtest name, so -5 becomes Minus5.
                           return (depth < 0 ? "Minus" : "") + std::to_string(std::abs(depth));
                         });

template <typename QosT>
void ExpectRealtimeProfile(const QosT& qos) {
  // Realtime limits are fixed: depth 1, 10 samples in all.
  ExpectCommonProfile(qos, BEST_EFFORT_RELIABILITY_QOS, {1, 10, 1, 1});
  // Duration_t takes seconds and nanoseconds, so this is a 50 microsecond blocking time.
  EXPECT_EQ(qos.reliability().max_blocking_time, eprosima::fastrtps::Duration_t(0, 50000));
  EXPECT_EQ(qos.data_sharing().kind(), OFF);
  // Data sharing is off, with no shared-memory directory and no domain ids.
  EXPECT_TRUE(qos.data_sharing().shm_directory().empty());
  EXPECT_TRUE(qos.data_sharing().domain_ids().empty());
}

TEST_F(EndpointTest, RealtimeProfileWithSelectedPublishMode) {
  RealtimeUdpNode realtime("norvax_test_rt", kDomain, kLoopback);
  // The flag given to InitRealtime picks the publish mode; the rest of the profile is the same.
  for (bool synchronous : {true, false}) {
    FastDDSPublisher<BoolPubSubType> publisher(realtime.participant,
                                               synchronous ? "rt_sync" : "rt_async");
    publisher.InitRealtime(synchronous);
    const DataWriterQos qos = publisher.writer->get_qos();
    ExpectRealtimeProfile(qos);
    EXPECT_EQ(qos.publish_mode().kind,
              synchronous ? SYNCHRONOUS_PUBLISH_MODE : ASYNCHRONOUS_PUBLISH_MODE);
  }
  FastDDSSubscriber<BoolPubSubType> subscriber(
      realtime.participant, "rt_reader", [] {}, &message_, 1);
  subscriber.InitRealtime();
  ExpectRealtimeProfile(subscriber.reader->get_qos());
}

TEST_F(EndpointTest, NodeFactoriesPickProfileAndFactor) {
  RealtimeUdpNode realtime("norvax_test_rt", kDomain, kLoopback);
  // The realtime node's factory gives the realtime profile and passes 4 on as the listener's
  // filtering factor.
  auto realtime_sub = realtime.CreateSubscriber<BoolPubSubType>(
      "server_states", [] {}, &message_, 4);
  ASSERT_NE(realtime_sub->reader, nullptr);
  EXPECT_EQ(realtime_sub->listener.filtering_factor, 4u);
  ExpectRealtimeProfile(realtime_sub->reader->get_qos());

  // Given 0, the default node's factory ends with factor 1 and the reliable profile at depth 1.
  auto reliable_sub = node_.CreateSubscriber<BoolPubSubType>(
      "robot_log", [] {}, &message_, 0);
  ASSERT_NE(reliable_sub->reader, nullptr);
  EXPECT_EQ(reliable_sub->listener.filtering_factor, 1u);
  ExpectCommonProfile(reliable_sub->reader->get_qos(), RELIABLE_RELIABILITY_QOS, {1, 10, 1, 1});
}

TEST_F(EndpointTest, TopicNamesCarryThePrefix) {
  // Declared before the endpoints so that it goes after them: Fast DDS 2.9 keeps raw pointers
  // to the built-in readers of the other participants in the process, and deleting an
  // endpoint after one of them is gone (before its removal is processed) touches freed memory.
  DefaultNode other("norvax_test_other", 0, kDomain, kLoopback);
  const std::string name = "norvax_qmo/heartbeat/Vemor4_123456";
  FastDDSPublisher<BoolPubSubType> publisher(node_.participant, name);
  // The prefix is applied at construction, before any writer exists.
  EXPECT_EQ(publisher.topic_name, "rt/norvax_qmo/heartbeat/Vemor4_123456");
  EXPECT_EQ(publisher.writer, nullptr) << "construction creates no entity";
  publisher.Init(10);
  EXPECT_EQ(publisher.topic->get_name(), "rt/" + name);
  // The topic is registered under the type support's own type name.
  EXPECT_EQ(publisher.topic->get_type_name(), publisher.type_support.get_type_name());

  auto subscriber = other.CreateSubscriber<BoolPubSubType>(
      name, [] {}, &message_, 10);
  EXPECT_EQ(subscriber->topic_name, "rt/" + name);
  // A subscriber on another participant, given the same bare name, reaches the same prefixed
  // topic.
  EXPECT_EQ(subscriber->reader->get_topicdescription()->get_name(), "rt/" + name);
}

struct ArgumentCase {
  const char* label;
  bool null_message;
  unsigned int factor;
  const char* expected_text;  // nullptr: accepted
  // Picks the expected exception type: std::invalid_argument when true, std::out_of_range when
  // false.
  bool invalid_argument;
  friend std::ostream& operator<<(std::ostream& out, const ArgumentCase& c) {
    return out << c.label;
  }
};

class SubscriberArgumentTest : public EndpointTest,
                               public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(SubscriberArgumentTest, MessageIsCheckedBeforeFactor) {
  const auto& c = GetParam();
  // The subscriber is built and destroyed inside the lambda, so only the constructor's checks run.
  auto make = [&] {
    FastDDSSubscriber<BoolPubSubType> subscriber(
        node_.participant, "arguments", [] {}, c.null_message ? nullptr : &message_, c.factor);
  };
  if (c.expected_text == nullptr) {
    EXPECT_NO_THROW(make());
    return;
  }
  // The case with a null message and a zero factor must report the message, which shows that the
  // message is checked first.
  try {
    make();
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_TRUE(c.invalid_argument);
    EXPECT_STREQ(error.what(), c.expected_text);
  } catch (const std::out_of_range& error) {
    EXPECT_FALSE(c.invalid_argument);
    EXPECT_STREQ(error.what(), c.expected_text);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, SubscriberArgumentTest,
    ::testing::Values(
        ArgumentCase{"NullMessageAndZeroFactor", true, 0, "Input param <message> is nullptr", true},
        ArgumentCase{"NullMessage", true, 3, "Input param <message> is nullptr", true},
        ArgumentCase{"ZeroFactor", false, 0, "Input param <filtering_factor> must be positive",
                     false},
        ArgumentCase{"Valid", false, 1, nullptr, false}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(EndpointTest, NullParticipantIsRefused) {
  // Both endpoint types refuse a null participant at construction.
  EXPECT_THROW(FastDDSPublisher<BoolPubSubType>(nullptr, "x"), std::invalid_argument);
  EXPECT_THROW(FastDDSSubscriber<BoolPubSubType>(
                   nullptr, "x", [] {}, &message_, 1),
               std::invalid_argument);
}

// A second topic of the same name on one participant cannot be created: that makes the
// half-initialised endpoints of a failed Init.
TEST_F(EndpointTest, FailedTopicCreationKeepsAndReleasesTheFirstEntity) {
  // Handles are collected inside the scope, because the endpoints that own them are destroyed at
  // its end.
  std::vector<InstanceHandle_t> entities;
  {
    FastDDSPublisher<BoolPubSubType> first(node_.participant, "taken");
    first.Init(10);
    FastDDSPublisher<BoolPubSubType> second(node_.participant, "taken");
    try {
      // Init fails after making the DDS publisher, so the publisher stays while topic and writer
      // remain null.
      second.Init(10);
      FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to create DDS publisher topic");
    }
    ASSERT_NE(second.publisher, nullptr);
    EXPECT_EQ(second.topic, nullptr);
    EXPECT_EQ(second.writer, nullptr);
    // A repeated Init on the half-built endpoint throws std::logic_error and does not create
    // another publisher.
    EXPECT_THROW(second.Init(10), std::logic_error) << "a second Init would orphan the first";

    FastDDSSubscriber<BoolPubSubType> third(
        node_.participant, "taken", [] {}, &message_, 1);
    try {
      // The subscriber fails the same way through InitRealtime, keeping its DDS subscriber but
      // getting no reader.
      third.InitRealtime();
      FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to create DDS subscriber topic");
    }
    ASSERT_NE(third.subscriber, nullptr);
    EXPECT_EQ(third.reader, nullptr);

    entities = {first.publisher->get_instance_handle(), first.writer->get_instance_handle(),
                second.publisher->get_instance_handle(), third.subscriber->get_instance_handle()};
    for (const auto& handle : entities) {
      ASSERT_TRUE(node_.participant->contains_entity(handle));
    }
  }
  // Leaving the scope removes every entity, those of the failed endpoints included, and no topic
  // named rt/taken remains.
  for (const auto& handle : entities) {
    EXPECT_FALSE(node_.participant->contains_entity(handle));
  }
  EXPECT_EQ(node_.participant->lookup_topicdescription("rt/taken"), nullptr);
}

// Records (sample_count, procedure_id) at every callback.
struct CallbackLog {
  std::mutex mutex;
  std::condition_variable changed;
  // Each entry holds the listener's sample_count at the call and the procedure_id of the taken
  // sample.
  std::vector<std::pair<uint64_t, uint16_t>> calls;

  // Returns false if count calls have not arrived within 10 s.
  bool WaitForCalls(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return calls.size() >= count; });
  }
};

struct FactorCase {
  unsigned int factor;
  // Procedure ids, sent 1 to 9 in order, at which the callback must fire.
  std::vector<uint16_t> called_on;
  friend std::ostream& operator<<(std::ostream& out, const FactorCase& c) {
    return out << "factor " << c.factor;
  }
};

class FilteringFactorTest : public EndpointTest,
                            public ::testing::WithParamInterface<FactorCase> {};

TEST_P(FilteringFactorTest, CallsBackOnEveryNthValidSample) {
  const auto& c = GetParam();
  CallbackLog log;
  RPCRequest received;
  DefaultNode reader_node("norvax_test_reader", 0, kDomain, kLoopback);
  FastDDSSubscriber<RPCRequestPubSubType> subscriber(
      reader_node.participant, "filtered",
      [&] {
        std::lock_guard<std::mutex> lock(log.mutex);
        // Reads the listener's count while the callback runs, so the log shows which sample
        // triggered the call.
        log.calls.emplace_back(subscriber.listener.sample_count, received.procedure_id());
        log.changed.notify_all();
      },
      &received, c.factor);
  subscriber.Init(10);

  // A delivery attempt with nothing to take counts nothing and calls nothing.
  subscriber.listener.on_data_available(subscriber.reader);
  EXPECT_EQ(subscriber.listener.sample_count, 0u);

  // The writer lives on another participant, so the samples travel through the transport.
  FastDDSPublisher<RPCRequestPubSubType> publisher(node_.participant, "filtered");
  publisher.Init(10);
  ASSERT_TRUE(test_support::WaitForMatch(publisher.writer));
  ASSERT_TRUE(test_support::WaitForMatch(subscriber.reader));
  for (uint16_t id = 1; id <= 9; ++id) {
    RPCRequest request;
    request.procedure_id(id);
    ASSERT_TRUE(publisher.writer->write(&request));
  }
  // Waits only for the expected number of calls; a later sample such as 9 with factor 2 makes no
  // call, so this wait alone does not cover it.
  ASSERT_TRUE(log.WaitForCalls(c.called_on.size()));
  // Waiting for all nine acknowledgments means every sample has reached the reader before the log
  // is compared.
  ASSERT_EQ(publisher.writer->wait_for_acknowledgments(eprosima::fastrtps::Duration_t(10, 0)),
            ReturnCode_t::RETCODE_OK);

  // sample_count counts each taken sample, so at each call it equals the procedure id: with factor
  // 3 the calls land on 3, 6 and 9.
  std::vector<std::pair<uint64_t, uint16_t>> expected;
  for (uint16_t id : c.called_on) {
    expected.emplace_back(id, id);
  }
  // The listener thread may still touch the log, so it is read under its mutex.
  std::lock_guard<std::mutex> lock(log.mutex);
  EXPECT_EQ(log.calls, expected);
}

INSTANTIATE_TEST_SUITE_P(Factors, FilteringFactorTest,
                         ::testing::Values(FactorCase{1, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
                                           FactorCase{2, {2, 4, 6, 8}}, FactorCase{3, {3, 6, 9}}),
                         [](const auto& info) { return std::to_string(info.param.factor); });

TEST_F(EndpointTest, ThrowingCallbackStaysOnTheListenerThread) {
  CallbackLog log;
  DefaultNode reader_node("norvax_test_reader", 0, kDomain, kLoopback);
  auto subscriber = reader_node.CreateSubscriber<BoolPubSubType>(
      "throwing",
      [&] {
        {
          std::lock_guard<std::mutex> lock(log.mutex);
          // Numbers each call from 1; the id slot is not used and holds 0.
          log.calls.emplace_back(log.calls.size() + 1, 0);
          log.changed.notify_all();
        }
        // Thrown after logging, so each delivery is recorded before the exception leaves the
        // callback.
        throw std::runtime_error("owner failure");
      },
      &message_, 10);
  FastDDSPublisher<BoolPubSubType> publisher(node_.participant, "throwing");
  publisher.Init(10);
  ASSERT_TRUE(test_support::WaitForMatch(publisher.writer));
  ASSERT_TRUE(test_support::WaitForMatch(subscriber->reader));
  std_msgs::msg::Bool sample;
  sample.data(true);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(publisher.writer->write(&sample));
  }
  // Both samples delivered: the first throw did not take the delivery thread down.
  EXPECT_TRUE(log.WaitForCalls(2));
  // The sample is taken into message_ before the callback runs, so message_ holds true despite the
  // throws.
  EXPECT_TRUE(message_.data());
}

}  // namespace
}  // namespace norvax::middleware2
