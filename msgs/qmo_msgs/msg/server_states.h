/*
 * Declares the state messages a server reports: SystemStatus with run, timeliness, safety and
 * control-mode fields, GripperStates with width, force, width limit and a motion flag, and
 * ServerStates nesting one of each by value. All three hold only scalars and use
 * SampleKind::kPlain, and their members reach the Message base through the same befriended fields
 * template as the other messages.
 */
#pragma once

#include <cstdint>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace qmo_msgs::msg {

class SystemStatus : public norvax::msgs::Message<SystemStatus> {
 public:
  NORVAX_MSGS_VALUE_FIELD(program_running, bool)
  NORVAX_MSGS_VALUE_FIELD(timeliness_failed, bool)
  NORVAX_MSGS_VALUE_FIELD(safety_state, int16_t)
  // In the numbering of tcz::ExtCtrlMode.
  NORVAX_MSGS_VALUE_FIELD(ctrl_mode, uint16_t)

 private:
  friend class norvax::msgs::Message<SystemStatus>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.program_running_, m.timeliness_failed_, m.safety_state_,
                                   m.ctrl_mode_);
  }

  bool program_running_{false};
  bool timeliness_failed_{false};
  // Signed 16-bit, while ctrl_mode_ is unsigned; both start at 0.
  int16_t safety_state_{0};
  uint16_t ctrl_mode_{0};
};

class GripperStates : public norvax::msgs::Message<GripperStates> {
 public:
  NORVAX_MSGS_VALUE_FIELD(width, float)
  NORVAX_MSGS_VALUE_FIELD(force, float)
  NORVAX_MSGS_VALUE_FIELD(max_width, float)
  NORVAX_MSGS_VALUE_FIELD(is_moving, bool)

 private:
  friend class norvax::msgs::Message<GripperStates>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.width_, m.force_, m.max_width_, m.is_moving_);
  }

  // A default GripperStates reads zero width, force and maximum width and is_moving_ false.
  float width_{0.0f};
  float force_{0.0f};
  float max_width_{0.0f};
  bool is_moving_{false};
};

class ServerStates : public norvax::msgs::Message<ServerStates> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(system_status, SystemStatus)
  NORVAX_MSGS_OBJECT_FIELD(gripper_states, GripperStates)

 private:
  friend class norvax::msgs::Message<ServerStates>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.system_status_, m.gripper_states_);
  }

  // Held by value, so copying a ServerStates copies both parts.
  SystemStatus system_status_;
  GripperStates gripper_states_;
};

// Each part has its own publish-subscribe type, so a SystemStatus or GripperStates can be sent on
// its own as well as inside ServerStates.
class SystemStatusPubSubType
    : public norvax::msgs::PubSubTypeBase<SystemStatus, norvax::msgs::SampleKind::kPlain> {
 public:
  SystemStatusPubSubType();
  ~SystemStatusPubSubType() override;
};

class GripperStatesPubSubType
    : public norvax::msgs::PubSubTypeBase<GripperStates, norvax::msgs::SampleKind::kPlain> {
 public:
  GripperStatesPubSubType();
  ~GripperStatesPubSubType() override;
};

class ServerStatesPubSubType
    : public norvax::msgs::PubSubTypeBase<ServerStates, norvax::msgs::SampleKind::kPlain> {
 public:
  ServerStatesPubSubType();
  ~ServerStatesPubSubType() override;
};

}  // namespace qmo_msgs::msg
