#include "participant_factory.h"

#include <algorithm>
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
}  // namespace

eprosima::fastdds::dds::DomainParticipant* CreateParticipant(
    const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
    const std::vector<std::string>& interface_whitelist) {
  using namespace eprosima::fastdds::dds;
  using namespace eprosima::fastdds::rtps;

  DomainParticipantQos qos;
  // Fast DDS ends the whole process when a domain's ports exceed the UDP range; refuse such
  // a domain here like any other participant that cannot be created.
  const auto& ports = qos.wire_protocol().port;
  const uint64_t highest_port =
      uint64_t{ports.portBase} + uint64_t{ports.domainIDGain} * domain_id +
      std::max({ports.offsetd0, ports.offsetd1, ports.offsetd2, ports.offsetd3});
  if (highest_port > kMaxUdpPort) {
    throw std::runtime_error("Failed to create DDS participant");
  }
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
  qos.transport().user_transports.push_back(udp);

  DomainParticipant* participant = DomainParticipantFactory::get_instance()->create_participant(
      domain_id, qos, nullptr, StatusMask::all());
  if (participant == nullptr) {
    throw std::runtime_error("Failed to create DDS participant");
  }
  return participant;
}

void DeleteParticipant(eprosima::fastdds::dds::DomainParticipant* participant) noexcept {
  eprosima::fastdds::dds::DomainParticipantFactory::get_instance()->delete_participant(participant);
}

}  // namespace norvax::middleware2::detail
