/*
 * Gives StringDataReply's Fast DDS type support the topic type name it registers under.
 */
#include "norvax_wyt_msgs/msg/string_data_reply.h"

namespace norvax_wyt_msgs::msg {

StringDataReplyPubSubType::StringDataReplyPubSubType()
    : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::StringDataReply_") {}
StringDataReplyPubSubType::~StringDataReplyPubSubType() = default;

}  // namespace norvax_wyt_msgs::msg
