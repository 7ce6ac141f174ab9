/*
 * Out-of-line constructors and defaulted destructors for the system status, gripper state and
 * combined server state publish-subscribe types, each naming its message by a qualified string.
 */
#include "qmo_msgs/msg/server_states.h"

namespace qmo_msgs::msg {

SystemStatusPubSubType::SystemStatusPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::SystemStatus_") {}
SystemStatusPubSubType::~SystemStatusPubSubType() = default;

GripperStatesPubSubType::GripperStatesPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::GripperStates_") {}
GripperStatesPubSubType::~GripperStatesPubSubType() = default;

ServerStatesPubSubType::ServerStatesPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::ServerStates_") {}
ServerStatesPubSubType::~ServerStatesPubSubType() = default;

}  // namespace qmo_msgs::msg
