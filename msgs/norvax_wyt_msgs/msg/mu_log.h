#pragma once

#include <cstdint>
#include <string>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace norvax_wyt_msgs::msg {

class MuLog : public norvax::msgs::Message<MuLog> {
 public:
  // Bound of message. Encoding and decoding take longer texts whole, but Fast DDS sizes
  // its sample buffers from this bound: a sample whose encoding outgrows them (a message
  // of more than 1027 characters) is refused by the writer, and nothing reaches the reader.
  static constexpr std::size_t kMessageBound = 1024;

  NORVAX_MSGS_VALUE_FIELD(level, uint16_t)
  NORVAX_MSGS_VALUE_FIELD(error_code, uint32_t)
  NORVAX_MSGS_OBJECT_FIELD(message, std::string)

 private:
  friend class norvax::msgs::Message<MuLog>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.level_, m.error_code_,
                                   norvax::msgs::bounded<kMessageBound>(m.message_));
  }

  uint16_t level_{0};
  uint32_t error_code_{0};
  std::string message_;
};

class MuLogPubSubType
    : public norvax::msgs::PubSubTypeBase<MuLog, norvax::msgs::SampleKind::kBounded> {
 public:
  MuLogPubSubType();
  ~MuLogPubSubType() override;
};

}  // namespace norvax_wyt_msgs::msg
