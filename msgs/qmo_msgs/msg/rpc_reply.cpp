/*
 * Gives RPCReplyPubSubType its qualified type name and a defaulted destructor.
 */
#include "qmo_msgs/msg/rpc_reply.h"

namespace qmo_msgs::msg {

RPCReplyPubSubType::RPCReplyPubSubType() : PubSubTypeBase("qmo_msgs::msg::dds_::RPCReply_") {}
RPCReplyPubSubType::~RPCReplyPubSubType() = default;

}  // namespace qmo_msgs::msg
