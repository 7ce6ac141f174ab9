/*
 * Names BoolPubSubType's type string and defaults its destructor out of line.
 */
#include "std_msgs/msg/bool.h"

namespace std_msgs::msg {

BoolPubSubType::BoolPubSubType() : PubSubTypeBase("std_msgs::msg::dds_::Bool_") {}
BoolPubSubType::~BoolPubSubType() = default;

}  // namespace std_msgs::msg
