/*
 * Supplies RPCRequestPubSubType's qualified type name and a defaulted destructor out of line.
 */
#include "qmo_msgs/msg/rpc_request.h"

namespace qmo_msgs::msg {

RPCRequestPubSubType::RPCRequestPubSubType() : PubSubTypeBase("qmo_msgs::msg::dds_::RPCRequest_") {}
RPCRequestPubSubType::~RPCRequestPubSubType() = default;

}  // namespace qmo_msgs::msg
