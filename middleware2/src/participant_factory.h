#pragma once

#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>

namespace norvax::middleware2::detail {

// Creates a participant with only the given transports (shared memory when shm_segment_size
// is not 0, then UDPv4 restricted to the whitelist). Throws std::runtime_error on failure.
// A listener, when given, hears discovery only (no entity status), from the first moment.
eprosima::fastdds::dds::DomainParticipant* CreateParticipant(
    const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
    const std::vector<std::string>& interface_whitelist,
    eprosima::fastdds::dds::DomainParticipantListener* listener = nullptr);

void DeleteParticipant(eprosima::fastdds::dds::DomainParticipant* participant) noexcept;

}  // namespace norvax::middleware2::detail
