/*
 * Gives FloatData's Fast DDS type support the topic type name it registers under.
 */
#include "norvax_wyt_msgs/msg/float_data.h"

namespace norvax_wyt_msgs::msg {

FloatDataPubSubType::FloatDataPubSubType()
    : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::FloatData_") {}
FloatDataPubSubType::~FloatDataPubSubType() = default;

}  // namespace norvax_wyt_msgs::msg
