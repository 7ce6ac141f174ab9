/*
 * Tests DefaultNode and RealtimeUdpNode by building each one and reading back the
 * DomainParticipantQos of the participant it owns. The parameterised cases cover three things: the
 * transport list (optional shared memory first, then UDPv4 with the whitelist exactly as given),
 * simple discovery with 100 initial announcements, and participant names cut to 255 characters.
 * Further tests check that two nodes are separate participants, that remote writers are kept up to
 * a bound, and that domains or participant counts which run out of UDP ports throw runtime_error
 * rather than ending the process.
 */
#include <atomic>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/publisher/qos/PublisherQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/dds/topic/qos/TopicQos.hpp>

#include "middleware2/test_support.h"
#include "norvax/middleware2/default_node.h"
#include "norvax/middleware2/realtime_udp_node.h"
#include "std_msgs/msg/bool.h"

namespace norvax::middleware2 {
namespace {

using eprosima::fastdds::dds::DomainParticipantQos;
using eprosima::fastdds::rtps::SharedMemTransportDescriptor;
using eprosima::fastdds::rtps::UDPv4TransportDescriptor;
using test_support::kDomain;
using test_support::kLoopback;

// Selects which constructor CreateAndReadQos calls; the realtime node takes no shared-memory size.
enum class NodeKind { kDefault, kRealtime };

// A shm_segment_size of 0 means no shared-memory transport is expected; the whitelist is passed to
// the node and must reach the UDP descriptor unchanged.
struct TransportCase {
  const char* label;
  NodeKind kind;
  unsigned int shm_segment_size;
  std::vector<std::string> whitelist;
  friend std::ostream& operator<<(std::ostream& out, const TransportCase& c) {
    return out << c.label;
  }
};

class NodeTransportTest : public ::testing::TestWithParam<TransportCase> {
 protected:
  // Both node kinds, read back through the participant they own.
  DomainParticipantQos CreateAndReadQos(const std::string& name) {
    // The node lives only inside this call; the QoS is returned by value, so it is copied out
    // before the node is destroyed.
    const auto& c = GetParam();
    if (c.kind == NodeKind::kDefault) {
      DefaultNode node(name, c.shm_segment_size, kDomain, c.whitelist);
      return node.participant->get_qos();
    }
    // shm_segment_size is ignored here; every realtime case sets it to 0.
    RealtimeUdpNode node(name, kDomain, c.whitelist);
    return node.participant->get_qos();
  }
};

TEST_P(NodeTransportTest, OnlyTheGivenTransportsWithTheWhitelistInOrder) {
  const auto& c = GetParam();
  const DomainParticipantQos qos = CreateAndReadQos("norvax_test_node");

  // With the built-in transports off, only the user transports listed below carry traffic.
  EXPECT_FALSE(qos.transport().use_builtin_transports);
  const auto& transports = qos.transport().user_transports;
  // For example, DefaultSharedMemoryFirst (512 * 1024) expects two transports, with shared memory
  // in front; every other case expects UDP alone.
  const size_t expected_count = c.shm_segment_size != 0 ? 2 : 1;
  ASSERT_EQ(transports.size(), expected_count);
  if (c.shm_segment_size != 0) {
    auto shm = std::dynamic_pointer_cast<SharedMemTransportDescriptor>(transports.front());
    ASSERT_NE(shm, nullptr) << "shared memory must be the first transport";
    EXPECT_EQ(shm->segment_size(), c.shm_segment_size);
  }
  // UDP is last for both counts, so back() finds it either way.
  auto udp = std::dynamic_pointer_cast<UDPv4TransportDescriptor>(transports.back());
  ASSERT_NE(udp, nullptr);
  // The whole vector is compared, so order and duplicates must survive unchanged.
  EXPECT_EQ(udp->interfaceWhiteList, c.whitelist);
}

TEST_P(NodeTransportTest, SimpleDiscoveryWithAHundredAnnouncements) {
  const DomainParticipantQos qos = CreateAndReadQos("norvax_test_node");
  // A default-constructed QoS supplies the Fast DDS defaults, which show that the nodes change
  // nothing but the announcement count.
  const DomainParticipantQos defaults;
  const auto& discovery = qos.wire_protocol().builtin.discovery_config;
  const auto& default_discovery = defaults.wire_protocol().builtin.discovery_config;

  EXPECT_EQ(discovery.discoveryProtocol, eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE);
  EXPECT_TRUE(discovery.use_SIMPLE_EndpointDiscoveryProtocol);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader);
  EXPECT_TRUE(discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter);
  EXPECT_EQ(discovery.initial_announcements.count, 100u);
  EXPECT_EQ(discovery.initial_announcements.period, default_discovery.initial_announcements.period);
  EXPECT_EQ(discovery.leaseDuration, default_discovery.leaseDuration);
  EXPECT_EQ(discovery.leaseDuration_announcementperiod,
            default_discovery.leaseDuration_announcementperiod);
}

TEST_P(NodeTransportTest, NameKeepsAtMost255Characters) {
  // Three cases: a short name is unchanged, exactly 255 characters is unchanged, and 256
  // characters is cut to the first 255.
  const struct {
    std::string given;
    std::string kept;
  } names[] = {
      {"norvax_qmo_default_node", "norvax_qmo_default_node"},
      {std::string(255, 'n'), std::string(255, 'n')},
      {std::string(255, 'n') + "x", std::string(255, 'n')},
  };
  for (const auto& name : names) {
    // Each iteration builds and destroys a fresh node.
    EXPECT_EQ(CreateAndReadQos(name.given).name().to_string(), name.kept)
        << "given " << name.given.size() << " characters";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, NodeTransportTest,
    ::testing::Values(TransportCase{"DefaultUdpOnly", NodeKind::kDefault, 0, kLoopback},
                      TransportCase{"DefaultSharedMemoryFirst", NodeKind::kDefault, 512 * 1024,
                                    kLoopback},
                      // Entries that match no local interface are skipped by Fast DDS; order and
                      // duplicates still reach the descriptor.
                      TransportCase{"DefaultWhitelistOrder",
                                    NodeKind::kDefault,
                                    0,
                                    {"127.0.0.1", "10.255.255.1", "127.0.0.1"}},
                      TransportCase{"Realtime", NodeKind::kRealtime, 0, kLoopback},
                      TransportCase{"RealtimeWhitelistOrder",
                                    NodeKind::kRealtime,
                                    0,
                                    {"10.255.255.1", "127.0.0.1", "127.0.0.1"}}),
    [](const auto& info) { return std::string(info.param.label); });

// Both node kinds coexist in one process on the same domain, each with its own participant and
// GUID.
TEST(NodeTest, BothNodesOfAClientAreIndependentParticipants) {
  DefaultNode default_node("norvax_qmo_default_node", 0, kDomain, kLoopback);
  RealtimeUdpNode realtime_node("norvax_qmo_rt_udp_node", kDomain, kLoopback);
  ASSERT_NE(default_node.participant, nullptr);
  ASSERT_NE(realtime_node.participant, nullptr);
  EXPECT_NE(default_node.participant, realtime_node.participant);
  EXPECT_EQ(default_node.participant->get_domain_id(), kDomain);
  EXPECT_EQ(realtime_node.participant->get_domain_id(), kDomain);
  EXPECT_NE(default_node.participant->guid(), realtime_node.participant->guid());
}

// A flood of foreign writers: each is passed on, at most kMaxRemoteWriters are kept for a
// callback set later, and those that go (here with their participant's entities) leave.
TEST(NodeTest, RemoteWritersAreKeptUpToTheBoundAndUntilTheyGo) {
  using namespace eprosima::fastdds::dds;
  // The flood is 44 writers larger than the bound, so the bound is surely reached.
  constexpr std::size_t kFlood = DefaultNode::kMaxRemoteWriters + 44;
  DefaultNode node("norvax_test_node", 0, kDomain, kLoopback);
  // Atomic because the callback and the polling in WaitUntil may run on different threads.
  std::atomic<std::size_t> heard{0};
  node.OnRemoteWriter([&heard](const std::string& topic) {
    if (topic == "rt/norvax_test/flood") ++heard;
  });

  // A second round shows that writers which left free the bound for new ones; heard is never
  // reset, so the expected total grows by kFlood each round.
  for (int round = 0; round < 2; ++round) {
    // The peer is a second participant in this process, destroyed at the end of each round.
    DefaultNode peer("norvax_test_peer", 0, kDomain, kLoopback);
    TypeSupport type(new std_msgs::msg::BoolPubSubType());
    type.register_type(peer.participant);
    Topic* topic = peer.participant->create_topic("rt/norvax_test/flood", type.get_type_name(),
                                                  TOPIC_QOS_DEFAULT);
    Publisher* publisher = peer.participant->create_publisher(PUBLISHER_QOS_DEFAULT);
    ASSERT_NE(topic, nullptr);
    ASSERT_NE(publisher, nullptr);
    DataWriterQos qos = DATAWRITER_QOS_DEFAULT;
    qos.data_sharing().off();  // as every endpoint of ours
    for (std::size_t i = 0; i < kFlood; ++i) {
      ASSERT_NE(publisher->create_datawriter(topic, qos), nullptr);
    }
    // Round 0 expects kFlood writers heard, round 1 expects 2 * kFlood.
    const std::size_t expected = kFlood * static_cast<std::size_t>(round + 1);
    EXPECT_TRUE(
        test_support::WaitUntil([&] { return heard.load() == expected; }, std::chrono::seconds(30)))
        << heard.load() << " of " << expected << " writers heard";
    // Every writer was passed to the callback, yet the count kept stays capped.
    EXPECT_EQ(node.RemoteWriterCount(), DefaultNode::kMaxRemoteWriters);

    // Deleting the peer's entities makes its writers leave, so the kept count must fall to zero.
    ASSERT_EQ(peer.participant->delete_contained_entities(), ReturnCode_t::RETCODE_OK);
    EXPECT_TRUE(test_support::WaitUntil([&] { return node.RemoteWriterCount() == 0; },
                                        std::chrono::seconds(10)))
        << node.RemoteWriterCount() << " writers kept";
  }
}

// Domains whose ports would exceed the UDP range cannot have a participant; Fast DDS would
// end the process for them, the nodes throw instead.
TEST(NodeTest, UnusableDomainThrowsInsteadOfEndingTheProcess) {
  const struct {
    unsigned int domain;
    bool usable;
  } cases[] = {{kDomain, true}, {233, false}, {300, false}, {4294967295u, false}};
  for (const auto& c : cases) {
    // Runs the same expectations for both node kinds; an unusable domain must throw exactly this
    // runtime_error message.
    const auto check = [&](auto make_node) {
      if (c.usable) {
        EXPECT_NO_THROW(make_node()) << "domain " << c.domain;
        return;
      }
      try {
        make_node();
        // Reached only if make_node returned without throwing.
        ADD_FAILURE() << "no exception for domain " << c.domain;
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Failed to create DDS participant");
      }
    };
    check([&] { DefaultNode node("norvax_test_node", 0, c.domain, kLoopback); });
    check([&] { RealtimeUdpNode node("norvax_test_node", c.domain, kLoopback); });
  }
}

// Fast DDS numbers the participants of a process without reuse and each number raises the
// participant's ports: on the highest domain they leave the UDP range after a few dozen.
TEST(NodeTest, ParticipantsRunningOutOfPortsThrowInsteadOfEndingTheProcess) {
  constexpr unsigned int kHighestDomain = 232;
  bool refused = false;
  // Each iteration creates and destroys one participant; the loop stops at the first refusal or
  // after 100 tries.
  for (int i = 0; i < 100 && !refused; ++i) {
    try {
      RealtimeUdpNode node("norvax_test_node", kHighestDomain, kLoopback);
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Failed to create DDS participant");
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  // The process survives the refusal, and a node on kDomain can still be built afterwards.
  EXPECT_NO_THROW(DefaultNode("norvax_test_node", 0, kDomain, kLoopback));
}

}  // namespace
}  // namespace norvax::middleware2
