/*
 * Declares a message holding one bool and its kPlain publish-subscribe type.
 */
#pragma once

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace std_msgs::msg {

class Bool : public norvax::msgs::Message<Bool> {
 public:
  NORVAX_MSGS_VALUE_FIELD(data, bool)

 private:
  friend class norvax::msgs::Message<Bool>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.data_);
  }

  // False by default, so a freshly built Bool carries false.
  bool data_{false};
};

class BoolPubSubType : public norvax::msgs::PubSubTypeBase<Bool, norvax::msgs::SampleKind::kPlain> {
 public:
  BoolPubSubType();
  ~BoolPubSubType() override;
};

}  // namespace std_msgs::msg
