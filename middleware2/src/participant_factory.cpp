#include "participant_factory.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>
#include <fastdds/dds/core/status/StatusMask.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>

namespace norvax::middleware2::detail {

namespace {
constexpr std::size_t kMaxParticipantNameLength = 255;
constexpr uint32_t kInitialAnnouncements = 100;
constexpr uint64_t kMaxUdpPort = 65535;

// Fast DDS numbers the participants of a process 0, 1, 2, ... and never reuses a number;
// each number moves the participant's unicast ports up. Our own count is a lower bound of
// the number the next participant gets.
std::atomic<uint64_t> g_participants_created{0};

uint64_t HighestPort(const eprosima::fastrtps::rtps::PortParameters& ports, uint64_t domain_id,
                     uint64_t participant_index) {
  const uint64_t domain_base = uint64_t{ports.portBase} + uint64_t{ports.domainIDGain} * domain_id;
  const uint64_t multicast = std::max(ports.offsetd0, ports.offsetd2);
  const uint64_t unicast = uint64_t{std::max(ports.offsetd1, ports.offsetd3)} +
                           uint64_t{ports.participantIDGain} * participant_index;
  return domain_base + std::max(multicast, unicast);
}
}  // namespace

eprosima::fastdds::dds::DomainParticipant* CreateParticipant(
    const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
    const std::vector<std::string>& interface_whitelist,
    eprosima::fastdds::dds::DomainParticipantListener* listener,
    std::uint32_t receive_buffer_size) {
  using namespace eprosima::fastdds::dds;
  using namespace eprosima::fastdds::rtps;

  DomainParticipantQos qos;
  // Fast DDS ends the whole process when a participant's ports exceed the UDP range (a high
  // domain id, or many participants created in one process); refuse such a participant here
  // like any other that cannot be created. The number is taken only when it fits.
  const auto& ports = qos.wire_protocol().port;
  uint64_t participant_index = g_participants_created.load();
  do {
    if (HighestPort(ports, domain_id, participant_index) > kMaxUdpPort) {
      throw std::runtime_error("Failed to create DDS participant");
    }
  } while (!g_participants_created.compare_exchange_weak(participant_index, participant_index + 1));
  qos.name(name.substr(0, kMaxParticipantNameLength));

  auto& discovery = qos.wire_protocol().builtin.discovery_config;
  discovery.discoveryProtocol = eprosima::fastrtps::rtps::DiscoveryProtocol_t::SIMPLE;
  discovery.use_SIMPLE_EndpointDiscoveryProtocol = true;
  discovery.m_simpleEDP.use_PublicationWriterANDSubscriptionReader = true;
  discovery.m_simpleEDP.use_PublicationReaderANDSubscriptionWriter = true;
  discovery.initial_announcements.count = kInitialAnnouncements;

  // Only the transports added below: an empty whitelist must not bring back the defaults.
  qos.transport().use_builtin_transports = false;
  if (shm_segment_size != 0) {
    auto shm = std::make_shared<SharedMemTransportDescriptor>();
    shm->segment_size(shm_segment_size);
    qos.transport().user_transports.push_back(shm);
  }
  auto udp = std::make_shared<UDPv4TransportDescriptor>();
  for (const auto& entry : interface_whitelist) {
    udp->interfaceWhiteList.push_back(entry);
  }
  if (receive_buffer_size != 0) {
    udp->receiveBufferSize = receive_buffer_size;
  }
  qos.transport().user_transports.push_back(udp);

  DomainParticipant* participant = DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, listener, listener == nullptr ? StatusMask::all() : StatusMask::none());
  if (participant == nullptr) {
    throw std::runtime_error("Failed to create DDS participant");
  }
  return participant;
}

void DeleteParticipant(eprosima::fastdds::dds::DomainParticipant* participant) noexcept {
  eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

}  // namespace norvax::middleware2::detail
