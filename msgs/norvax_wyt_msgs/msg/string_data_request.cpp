/*
 * Gives StringDataRequest's Fast DDS type support the topic type name it is registered with.
 */
#include "norvax_wyt_msgs/msg/string_data_request.h"

namespace norvax_wyt_msgs::msg {

StringDataRequestPubSubType::StringDataRequestPubSubType()
    : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::StringDataRequest_") {}
StringDataRequestPubSubType::~StringDataRequestPubSubType() = default;

}  // namespace norvax_wyt_msgs::msg
