/*
 * Builds the node's participant over UDPv4 only, limited to the whitelist, with no shared-memory
 * transport and no listener, and deletes it in the destructor.
 */
#include "norvax/middleware2/realtime_udp_node.h"

#include "participant_factory.h"

namespace norvax::middleware2 {

RealtimeUdpNode::RealtimeUdpNode(const std::string& name, unsigned int domain_id,
                                 const std::vector<std::string>& interface_whitelist)
    : participant(detail::CreateParticipant(name, 0, domain_id, interface_whitelist)) {}

RealtimeUdpNode::~RealtimeUdpNode() {
  detail::DeleteParticipant(participant);
}

}  // namespace norvax::middleware2
