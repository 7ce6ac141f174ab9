/*
 * Declares the gripper command message, three floats and a 16-bit mode, with its plain type
 * support.
 */
#pragma once

#include <cstdint>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace qmo_msgs::msg {

class GripperCommands : public norvax::msgs::Message<GripperCommands> {
 public:
  NORVAX_MSGS_VALUE_FIELD(width, float)
  NORVAX_MSGS_VALUE_FIELD(force, float)
  NORVAX_MSGS_VALUE_FIELD(velocity, float)
  NORVAX_MSGS_VALUE_FIELD(control_mode, int16_t)

 private:
  friend class norvax::msgs::Message<GripperCommands>;
  template <class Self>
  static auto fields(Self& m) {
    // Floats at 0, 4 and 8 and the mode at 12 make 14 bytes with no padding; type_size_for turns
    // that into 20.
    return norvax::msgs::fields_of(m.width_, m.force_, m.velocity_, m.control_mode_);
  }

  float width_{0.0f};
  float force_{0.0f};
  float velocity_{0.0f};
  int16_t control_mode_{0};
};

// Plain: no heap members, so construct_sample builds samples in the memory handed in.
class GripperCommandsPubSubType
    : public norvax::msgs::PubSubTypeBase<GripperCommands, norvax::msgs::SampleKind::kPlain> {
 public:
  GripperCommandsPubSubType();
  ~GripperCommandsPubSubType() override;
};

}  // namespace qmo_msgs::msg
