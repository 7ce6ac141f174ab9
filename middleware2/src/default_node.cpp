#include "norvax/middleware2/default_node.h"

#include "participant_factory.h"

namespace norvax::middleware2 {

DefaultNode::DefaultNode(const std::string& name, unsigned int shm_segment_size,
                         unsigned int domain_id,
                         const std::vector<std::string>& interface_whitelist)
    : participant(
          detail::CreateParticipant(name, shm_segment_size, domain_id, interface_whitelist)) {}

DefaultNode::~DefaultNode() {
  detail::DeleteParticipant(participant);
}

}  // namespace norvax::middleware2
