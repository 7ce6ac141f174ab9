/*
 * Declares the motion command messages and their publish-subscribe types. JointCommands and
 * CartesianCommands hold only fixed-size float arrays and scalars, and MotionCommands nests one of
 * each by value beside a sequence number. Each message keeps private members with brace defaults
 * and exposes them through a static fields template that the befriended Message base can reach.
 * The PubSubType classes pair each message with SampleKind::kPlain and get their type names in the
 * matching source file.
 */
#pragma once

#include <array>
#include <cstdint>

#include "common/message.h"
#include "common/pub_sub_type_base.h"

namespace qmo_msgs::msg {

// Joint arrays always carry 7 entries; a robot with fewer joints leaves the rest zero.
class JointCommands : public norvax::msgs::Message<JointCommands> {
 public:
  NORVAX_MSGS_OBJECT_FIELD(torque, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(position, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(velocity, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(acceleration, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(max_velocity, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(max_acceleration, std::array<float, 7>)
  NORVAX_MSGS_VALUE_FIELD(disable_gravity_comp, bool)
  NORVAX_MSGS_VALUE_FIELD(disable_soft_limit, bool)

 private:
  friend class norvax::msgs::Message<JointCommands>;
  // Templated on Self so one list serves both const and mutable messages: Self deduces as const
  // for a const object, and m is then a const reference.
  template <class Self>
  static auto fields(Self& m) {
    // Keep this list in step with the members below; a member left out here is absent from what
    // fields_of receives.
    return norvax::msgs::fields_of(m.torque_, m.position_, m.velocity_, m.acceleration_,
                                   m.max_velocity_, m.max_acceleration_, m.disable_gravity_comp_,
                                   m.disable_soft_limit_);
  }

  // Brace initialisation zero-fills every array, so a default-constructed JointCommands holds
  // zeros everywhere and both flags false.
  std::array<float, 7> torque_{};
  std::array<float, 7> position_{};
  std::array<float, 7> velocity_{};
  std::array<float, 7> acceleration_{};
  std::array<float, 7> max_velocity_{};
  std::array<float, 7> max_acceleration_{};
  bool disable_gravity_comp_{false};
  bool disable_soft_limit_{false};
};

class CartesianCommands : public norvax::msgs::Message<CartesianCommands> {
 public:
  // Target pose [x y z qw qx qy qz].
  NORVAX_MSGS_OBJECT_FIELD(pose, std::array<float, 7>)
  NORVAX_MSGS_OBJECT_FIELD(wrench, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(velocity, std::array<float, 6>)
  NORVAX_MSGS_OBJECT_FIELD(acceleration, std::array<float, 6>)
  NORVAX_MSGS_VALUE_FIELD(max_linear_vel, float)
  NORVAX_MSGS_VALUE_FIELD(max_angular_vel, float)
  NORVAX_MSGS_VALUE_FIELD(max_linear_acc, float)
  NORVAX_MSGS_VALUE_FIELD(max_angular_acc, float)

 private:
  friend class norvax::msgs::Message<CartesianCommands>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.pose_, m.wrench_, m.velocity_, m.acceleration_,
                                   m.max_linear_vel_, m.max_angular_vel_, m.max_linear_acc_,
                                   m.max_angular_acc_);
  }

  // pose_ has seven entries for the layout noted above, while wrench_, velocity_ and acceleration_
  // hold six each; every entry and limit starts at zero.
  std::array<float, 7> pose_{};
  std::array<float, 6> wrench_{};
  std::array<float, 6> velocity_{};
  std::array<float, 6> acceleration_{};
  float max_linear_vel_{0.0f};
  float max_angular_vel_{0.0f};
  float max_linear_acc_{0.0f};
  float max_angular_acc_{0.0f};
};

// Nests both command kinds as whole objects, so every sample carries a full JointCommands and a
// full CartesianCommands.
class MotionCommands : public norvax::msgs::Message<MotionCommands> {
 public:
  NORVAX_MSGS_VALUE_FIELD(sequence_num, uint64_t)
  NORVAX_MSGS_OBJECT_FIELD(joint_commands, JointCommands)
  NORVAX_MSGS_OBJECT_FIELD(cartesian_commands, CartesianCommands)

 private:
  friend class norvax::msgs::Message<MotionCommands>;
  template <class Self>
  static auto fields(Self& m) {
    return norvax::msgs::fields_of(m.sequence_num_, m.joint_commands_, m.cartesian_commands_);
  }

  // Starts at 0; nothing in this type advances it.
  uint64_t sequence_num_{0};
  JointCommands joint_commands_;
  CartesianCommands cartesian_commands_;
};

// Every message in this header holds only scalars and fixed-size arrays, matching the kPlain kind
// chosen for all three types.
class JointCommandsPubSubType
    : public norvax::msgs::PubSubTypeBase<JointCommands, norvax::msgs::SampleKind::kPlain> {
 public:
  JointCommandsPubSubType();
  ~JointCommandsPubSubType() override;
};

class CartesianCommandsPubSubType
    : public norvax::msgs::PubSubTypeBase<CartesianCommands, norvax::msgs::SampleKind::kPlain> {
 public:
  CartesianCommandsPubSubType();
  ~CartesianCommandsPubSubType() override;
};

class MotionCommandsPubSubType
    : public norvax::msgs::PubSubTypeBase<MotionCommands, norvax::msgs::SampleKind::kPlain> {
 public:
  MotionCommandsPubSubType();
  ~MotionCommandsPubSubType() override;
};

}  // namespace qmo_msgs::msg
