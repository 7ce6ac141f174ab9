/*
 * Out-of-line constructors and destructors for the three motion publish-subscribe types; each
 * constructor hands its base the qualified type name string of its message, and each destructor is
 * defaulted here.
 */
#include "qmo_msgs/msg/motion_commands.h"

namespace qmo_msgs::msg {

JointCommandsPubSubType::JointCommandsPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::JointCommands_") {}
JointCommandsPubSubType::~JointCommandsPubSubType() = default;

CartesianCommandsPubSubType::CartesianCommandsPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::CartesianCommands_") {}
CartesianCommandsPubSubType::~CartesianCommandsPubSubType() = default;

MotionCommandsPubSubType::MotionCommandsPubSubType()
    : PubSubTypeBase("qmo_msgs::msg::dds_::MotionCommands_") {}
MotionCommandsPubSubType::~MotionCommandsPubSubType() = default;

}  // namespace qmo_msgs::msg
