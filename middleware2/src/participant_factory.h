#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>

namespace norvax::middleware2::detail {

// Creates a participant with only the given transports (shared memory when shm_segment_size
// is not 0, then UDPv4 restricted to the whitelist). Throws std::runtime_error on failure.
// A listener, when given, hears discovery only (no entity status), from the first moment.
// receive_buffer_size asks for that socket receive buffer in bytes (the system may grant
// less); 0 keeps the system's default.
eprosima::fastdds::dds::DomainParticipant* CreateParticipant(
    const std::string& name, unsigned int shm_segment_size, unsigned int domain_id,
    const std::vector<std::string>& interface_whitelist,
    eprosima::fastdds::dds::DomainParticipantListener* listener = nullptr,
    std::uint32_t receive_buffer_size = 0);

void DeleteParticipant(eprosima::fastdds::dds::DomainParticipant* participant) noexcept;

}  // namespace norvax::middleware2::detail
