/*
 * Declares the robot's periodic state sample as nested messages, each listing its fields in wire
 * order for the shared Message base to encode, decode, compare and size. FloatData writes its
 * seven groups and a builtin Time back to back. Each nested message continues from the current
 * position, so its alignment follows the bytes before it. All groups but ExternalAxisStates are
 * fixed arrays and scalars; its three float sequences make the sample's size vary, which is why
 * the type support is declared unbounded. Reordering or retyping any fields_of entry changes the
 * wire layout for every peer.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "builtin_interfaces/msg/time.h"
#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace norvax_wyt_msgs::msg {

// Fixed 22-byte group when it starts at an even position: the 2-byte state, two one-byte flags at
// offsets 2 and 3, then 18 one-byte inputs at 4 to 21, with no padding.
class SystemStatus : public norvax::msgs::Message<SystemStatus> {
 public:
  NORVAX_MSGS_VALUE_FIELD(system_state, uint16_t)
  NORVAX_MSGS_VALUE_FIELD(estop_released, bool)
  NORVAX_MSGS_VALUE_FIELD(enabling_button_pressed, bool)
  NORVAX_MSGS_OBJECT_FIELD(digital_inputs, std::array<bool, 18>)

 private:
  friend class norvax::msgs::Message<SystemStatus>;
  template <class Self>
  static auto fields(Self& m) {
    // Wire order; the two flags and every element of digital_inputs_ decode one by one through
    // read_bool, not as a raw byte array.
    return norvax::msgs::fields_of(m.system_state_, m.estop_released_, m.enabling_button_pressed_,
                                   m.digital_inputs_);
  }

  uint16_t system_state_{0};
  bool estop_released_{false};
  bool enabling_button_pressed_{false};
  // Value-initialised to all false and encoded as 18 bytes with no count in front.
  std::array<bool, 18> digital_inputs_{};
};

// Seven 7-float arrays, 196 bytes with no counts; in FloatData it follows SystemStatus at 22, pads
// to 24 and ends at 220.
class JointStates : public norvax::msgs::Message<JointStates> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(link_position, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(motor_position, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(link_velocity, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(motor_velocity, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(torque, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(torque_dot, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(torque_ext, std::array<float, 7>)

 private:
  friend class norvax::msgs::Message<JointStates>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.link_position_, m.motor_position_, m.link_velocity_,
                                   m.motor_velocity_, m.torque_, m.torque_dot_, m.torque_ext_);
  }

  std::array<float, 7> link_position_{};
  std::array<float, 7> motor_position_{};
  std::array<float, 7> link_velocity_{};
  std::array<float, 7> motor_velocity_{};
  std::array<float, 7> torque_{};
  std::array<float, 7> torque_dot_{};
  std::array<float, 7> torque_ext_{};
};

// Poses are [x y z qw qx qy qz].
class CartesianStates : public norvax::msgs::Message<CartesianStates> {
 public:
  // The six arrays hold 7 + 6 + 7 + 6 + 6 + 6 = 38 floats, 152 bytes; within FloatData this group
  // spans 220 to 372.
  NORVAX_MSGS_OBJECT_FIELD(tcp_pose, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(tcp_velocity, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(flange_pose, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(ft_sensor_raw, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(ext_wrench_in_tcp, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(ext_wrench_in_tcp_raw, std::array<float, 6>)

 private:
  friend class norvax::msgs::Message<CartesianStates>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.tcp_pose_, m.tcp_velocity_, m.flange_pose_, m.ft_sensor_raw_,
                                   m.ext_wrench_in_tcp_, m.ext_wrench_in_tcp_raw_);
  }

  std::array<float, 7> tcp_pose_{};
  std::array<float, 6> tcp_velocity_{};
  std::array<float, 7> flange_pose_{};
  std::array<float, 6> ft_sensor_raw_{};
  std::array<float, 6> ext_wrench_in_tcp_{};
  std::array<float, 6> ext_wrench_in_tcp_raw_{};
};

// 21 floats, 84 bytes, spanning 372 to 456 in FloatData.
class JointCommands : public norvax::msgs::Message<JointCommands> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(position_des, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(velocity_des, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(torque_des, std::array<float, 7>)

 private:
  friend class norvax::msgs::Message<JointCommands>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.position_des_, m.velocity_des_, m.torque_des_);
  }

  std::array<float, 7> position_des_{};
  std::array<float, 7> velocity_des_{};
  std::array<float, 7> torque_des_{};
};

// 19 floats, 76 bytes, spanning 456 to 532 in FloatData.
class CartesianCommands : public norvax::msgs::Message<CartesianCommands> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(tcp_pose_des, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(tcp_velocity_des, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(wrench_des_in_ctrl_frame, std::array<float, 6>)

 private:
  friend class norvax::msgs::Message<CartesianCommands>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.tcp_pose_des_, m.tcp_velocity_des_,
                                   m.wrench_des_in_ctrl_frame_);
  }

  std::array<float, 7> tcp_pose_des_{};
  std::array<float, 6> tcp_velocity_des_{};
  std::array<float, 6> wrench_des_in_ctrl_frame_{};
};

// The only variable-length group: each sequence is a 4-byte count, then its floats, and an empty
// one writes just the count. For example, two position values and no others take 4 + 8 + 4 + 4 =
// 20 bytes. The maximum-size walk counts each sequence as 100 floats, 404 bytes, or 1212 for all
// three, while encoding writes however many are held.
class ExternalAxisStates : public norvax::msgs::Message<ExternalAxisStates> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(position, std::vector<float>)
  NORVAX_MSGS_OBJECT_FIELD(velocity, std::vector<float>)
  NORVAX_MSGS_OBJECT_FIELD(torque, std::vector<float>)

 private:
  friend class norvax::msgs::Message<ExternalAxisStates>;
  template <class Self>
  static auto fields(Self& m) {
    // Decoding checks that 4 bytes per announced element remain, then resizes each vector to the
    // count read and overwrites it, so earlier contents do not survive a decode.
    return norvax::msgs::fields_of(m.position_, m.velocity_, m.torque_);
  }

  std::vector<float> position_;
  std::vector<float> velocity_;
  std::vector<float> torque_;
};

// Two scalars, then two 7-float arrays: 64 bytes, all 4-byte aligned, so no padding inside.
class Manipulability : public norvax::msgs::Message<Manipulability> {
 public:
  NORVAX_MSGS_VALUE_FIELD(translation, float)
  NORVAX_MSGS_VALUE_FIELD(orientation, float)
  NORVAX_MSGS_OBJECT_FIELD(translation_gradient, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(orientation_gradient, std::array<float, 7>)

 private:
  friend class norvax::msgs::Message<Manipulability>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.translation_, m.orientation_, m.translation_gradient_,
                                   m.orientation_gradient_);
  }

  float translation_{0.0f};
  float orientation_{0.0f};
  std::array<float, 7> translation_gradient_{};
  std::array<float, 7> orientation_gradient_{};
};

// Equality compares the eight groups through their own field lists, element by element; encoding
// follows the order of fields(), which here matches declaration order.
class FloatData : public norvax::msgs::Message<FloatData> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(system_status, SystemStatus)
  NORVAX_MSGS_OBJECT_FIELD(joint_states, JointStates)
  NORVAX_MSGS_OBJECT_FIELD(cartesian_states, CartesianStates)
  NORVAX_MSGS_OBJECT_FIELD(joint_commands, JointCommands)
  NORVAX_MSGS_OBJECT_FIELD(cartesian_commands, CartesianCommands)
  NORVAX_MSGS_OBJECT_FIELD(external_axis_states, ExternalAxisStates)
  NORVAX_MSGS_OBJECT_FIELD(server_time, builtin_interfaces::msg::Time)
  NORVAX_MSGS_OBJECT_FIELD(manipulability, Manipulability)

 private:
  friend class norvax::msgs::Message<FloatData>;
  template <class Self>
  static auto fields(Self& m) {
    // Every group before external_axis_states_ has a fixed size, so in actual mode only the
    // sequences shift what follows; server_time_ and manipulability_ start wherever the sequences
    // end and are aligned anew from there.
    return norvax::msgs::fields_of(m.system_status_, m.joint_states_, m.cartesian_states_,
                                   m.joint_commands_, m.cartesian_commands_,
                                   m.external_axis_states_, m.server_time_, m.manipulability_);
  }

  SystemStatus system_status_;
  JointStates joint_states_;
  CartesianStates cartesian_states_;
  JointCommands joint_commands_;
  CartesianCommands cartesian_commands_;
  ExternalAxisStates external_axis_states_;
  builtin_interfaces::msg::Time server_time_;
  Manipulability manipulability_;
};

// Unbounded because of ExternalAxisStates, so is_bounded and is_plain report false and
// construct_sample declines, leaving samples to createData on the heap.
class FloatDataPubSubType
    : public norvax::msgs::PubSubTypeBase<FloatData, norvax::msgs::SampleKind::kUnbounded> {
 public:
  FloatDataPubSubType();
  ~FloatDataPubSubType() override;
};

}  // namespace norvax_wyt_msgs::msg
