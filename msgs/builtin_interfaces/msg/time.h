/*
 * Holds a time as seconds and nanoseconds, both zero at first; the Message base, a friend, reaches
 * them through fields.
 */
#pragma once

#include <cstdint>

#include "common/message.h"

namespace builtin_interfaces::msg {

class Time : public norvax::msgs::Message<Time> {
 public:
  NORVAX_MSGS_VALUE_FIELD(sec, int32_t)
  NORVAX_MSGS_VALUE_FIELD(nanosec, uint32_t)

 private:
  friend class norvax::msgs::Message<Time>;
  // Self is deduced, so one accessor serves const and mutable messages.
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.sec_, m.nanosec_);
  }

  int32_t sec_{0};
  uint32_t nanosec_{0};
};

}  // namespace builtin_interfaces::msg
