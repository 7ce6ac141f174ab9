/*
 * Declares the request message, a lone 16-bit id, and its type support.
 */
#pragma once

#include <cstdint>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace norvax_wyt_msgs::msg {

class StringDataRequest : public norvax::msgs::Message<StringDataRequest> {
 public:
  NORVAX_MSGS_VALUE_FIELD(request_id, uint16_t)

 private:
  friend class norvax::msgs::Message<StringDataRequest>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.request_id_);
  }

  uint16_t request_id_{0};
};

// Plain: a 2-byte encoding with no heap, type size (2 + 3) / 4 * 4 + 4 = 8, so construct_sample
// may build samples in place.
class StringDataRequestPubSubType
    : public norvax::msgs::PubSubTypeBase<StringDataRequest, norvax::msgs::SampleKind::kPlain> {
 public:
  StringDataRequestPubSubType();
  ~StringDataRequestPubSubType() override;
};

}  // namespace norvax_wyt_msgs::msg
