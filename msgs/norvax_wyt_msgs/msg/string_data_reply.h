/*
 * Declares the string-list reply and its unbounded type support; a reply carries a request id, a
 * success flag and a sequence of strings.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace norvax_wyt_msgs::msg {

class StringDataReply : public norvax::msgs::Message<StringDataReply> {
 public:
  NORVAX_MSGS_VALUE_FIELD(request_id, uint16_t)
  NORVAX_MSGS_VALUE_FIELD(success, bool)
  NORVAX_MSGS_OBJECT_FIELD(string_container, std::vector<std::string>)

 private:
  friend class norvax::msgs::Message<StringDataReply>;
  template <class Self>
  static auto fields(Self& m) {
    // Id at 0, flag at 2, count aligned to 4, then each string as a 4-byte length, its characters
    // and one more byte; {"ab", ""} ends at 21. The maximum walk assumes 100 strings of 255, 26008
    // bytes.
    return norvax::msgs::fields_of(m.request_id_, m.success_, m.string_container_);
  }

  uint16_t request_id_{0};
  bool success_{false};
  std::vector<std::string> string_container_;
};

class StringDataReplyPubSubType
    : public norvax::msgs::PubSubTypeBase<StringDataReply, norvax::msgs::SampleKind::kUnbounded> {
 public:
  StringDataReplyPubSubType();
  ~StringDataReplyPubSubType() override;
};

}  // namespace norvax_wyt_msgs::msg
