/*
 * Gives both log type supports their registered names; MuLogExcerpt's reuses MuLog's string,
 * matching the wire layout the two share.
 */
#include "norvax_wyt_msgs/msg/mu_log.h"

namespace norvax_wyt_msgs::msg {

MuLogPubSubType::MuLogPubSubType() : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::MuLog_") {}
MuLogPubSubType::~MuLogPubSubType() = default;

MuLogExcerptPubSubType::MuLogExcerptPubSubType()
    : PubSubTypeBase("norvax_wyt_msgs::msg::dds_::MuLog_") {}
MuLogExcerptPubSubType::~MuLogExcerptPubSubType() = default;

}  // namespace norvax_wyt_msgs::msg
