/*
 * Gives GripperCommands' Fast DDS type support the topic type name it registers under.
 */
#include "qmo_msgs/msg/gripper_commands.h"

namespace qmo_msgs::msg {

GripperCommandsPubSubType::GripperCommandsPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::GripperCommands_") {}
GripperCommandsPubSubType::~GripperCommandsPubSubType() = default;

}  // namespace qmo_msgs::msg
